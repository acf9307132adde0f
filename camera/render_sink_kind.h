// The two render sinks and snapshot takers differ only in a few points: the session's sink reports
// every frame's stream value and clears its pause at each attach; the public one reports only the
// first frame, keeps its pause and logs its snapshot steps. One template of each takes the kind.
#pragma once

namespace camera {
enum class RenderSinkKind { kSession, kPublic };
}  // namespace camera

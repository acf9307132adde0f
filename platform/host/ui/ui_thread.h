// The UI framework's thread rule: its objects live on the host's main loop. Once the loops run,
// a call from any other thread is a fault of the caller; it is logged and the process stops, so
// the fault shows where it is made. Before the loops exist (tools, start-up) any thread may call.
#pragma once

namespace ui {

void AssertUiThread(const char* operation);

}  // namespace ui

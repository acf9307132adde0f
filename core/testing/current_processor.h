// The process-wide CS processor as "Main" sees it now, for tests. Only "Main" may look it up (it
// replaces and deletes it); a test may hold it only while nothing logs in.
#pragma once

#include "core/hub.h"
#include "core/transport/cs_processor.h"

namespace core::testing {

inline CBICSProcessor* CurrentCSProcessor() {
    CBICSProcessor* processor = nullptr;
    core::RunOnMain([&] { processor = GetCSProcessor(); });
    return processor;
}

}  // namespace core::testing

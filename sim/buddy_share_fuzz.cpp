// Feeds arbitrary bytes to the host's reading of a buddy-message poll answer; every message it
// yields must keep within the XML limit.
#include <cstdlib>

#include "platform/base/log.h"
#include "sim/buddy_share.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CBIBuffer answer;
    answer.Append(data, size);
    if (const auto messages = sim::DecodeBuddyPollAnswer(answer)) {
        for (const sim::BuddyMessage& m : *messages) {
            if (m.xml.size() > sim::kMaxBuddyXml) std::abort();
        }
    }
    return 0;
}

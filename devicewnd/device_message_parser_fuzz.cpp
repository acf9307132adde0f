// Reads arbitrary bytes as a device message body: the first byte picks the voice, structured or
// text parser, the rest is the body. A record that comes out must survive its bag form whole.
#include <cstdlib>

#include "devicewnd/device_message_parser.h"
#include "platform/base/log.h"

namespace {

template <class Record>
void CheckRoundTrip(const Record* msg) {
    if (!msg) return;
    CComPtr<IMVData> bag, again;
    Record back;
    if (!msg->ToMsgData(bag) || !back.FromMsgData(bag.get()) || !back.ToMsgData(again) ||
        again->Dump() != bag->Dump()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t* body = data + 1;
    const size_t length = size - 1;
    switch (data[0] % 3) {
        case 0:
            CheckRoundTrip(devicewnd::ParseAudioMsg(body, length, 1).get());
            break;
        case 1:
            CheckRoundTrip(devicewnd::ParseStructMsg(body, length, 1).get());
            break;
        default:
            CheckRoundTrip(devicewnd::ParseTextMsg(body, length, 1).get());
            break;
    }
    return 0;
}

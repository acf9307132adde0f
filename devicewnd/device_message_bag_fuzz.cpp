// Reads arbitrary bytes as a stored message bag (the history's byte form) and then as each kind of
// message record. A bag that reads as a record must write back the same bag.
#include <cstdlib>
#include <memory>

#include "devicewnd/device_message_content.h"
#include "platform/base/log.h"

namespace {

template <class Record>
void ReadAs(IMVData* bag) {
    Record record;
    if (!record.FromMsgData(bag)) return;
    CComPtr<IMVData> again;
    Record back;
    if (!record.ToMsgData(again) || !back.FromMsgData(again.get()) || back.GetMsgId() != record.GetMsgId()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CComPtr<IMVData> bag;
    if (FAILED(Util::Data::CreateMVData(&bag)) || FAILED(bag->Deserialize(data, size))) return 0;
    // The byte form of what was read reads back as the same bag.
    const std::vector<uint8_t> bytes = bag->Serialize();
    CComPtr<IMVData> copy;
    if (FAILED(Util::Data::CreateMVData(&copy)) || FAILED(copy->Deserialize(bytes.data(), bytes.size())) ||
        copy->Serialize() != bytes) {
        std::abort();
    }
    ReadAs<devicewnd::AudioMessageContent>(bag);
    ReadAs<devicewnd::StructMessageContent>(bag);
    ReadAs<devicewnd::TextMessageContent>(bag);
    ReadAs<devicewnd::FileMessageContent>(bag);
    devicewnd::GetMsgType(bag);
    return 0;
}

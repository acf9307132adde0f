// Feeds arbitrary bytes to the host's system-data poll reading and to the bag-tree converter as the
// body of a video-quality test command and of a notice of new data-point values. A body the
// converter takes must encode again, and that encoding must read back to the same bytes.
#include <cstdlib>

#include "platform/base/log.h"
#include "platform/host/cs_proto_tables.h"
#include "platform/host/sys_data_poll.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const auto records = host::DecodeSysDataPollAnswer(data, size)) {
        size_t total = 0;
        for (const host::SysDataRecord& r : *records) total += r.body.size();
        if (total > size) std::abort();
    }
    for (const uint32_t subtype : {0x34u, 0x90u}) {
        const host::ProtoMessage& message = *host::FindSysDataMessage(0x210, subtype);
        const CComPtr<IMVData> tree = host::DecodeProtoBag(data, size, message);
        if (!tree) continue;
        const auto bytes = host::EncodeProtoBag(tree, message);
        if (!bytes) std::abort();
        const CComPtr<IMVData> again = host::DecodeProtoBag(bytes->data(), bytes->size(), message);
        if (!again || host::EncodeProtoBag(again, message) != bytes) std::abort();
    }
    return 0;
}

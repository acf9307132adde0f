// Feeds arbitrary command bodies, turned into bag trees by the host's converter, through
// ParseVideoTestParam and its safety checks with the default limits. An accepted command must keep
// within those limits.
#include <cstdlib>

#include "camera/vqt/video_test_checks.h"
#include "camera/vqt/video_test_param.h"
#include "platform/base/log.h"
#include "platform/host/cs_proto_tables.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const CComPtr<IMVData> tree = host::DecodeProtoBag(data, size, *host::FindSysDataMessage(0x210, 0x34));
    if (!tree) return 0;
    static const vqt::VideoTestLimits limits;
    vqt::VideoTestParam param;
    if (!vqt::ParseVideoTestParam(tree, param, limits)) return 0;
    if (param.dwRetryCnt > vqt::kMaxRetryCnt || param.dwTimeout > vqt::kMaxTimeoutMs ||
        param.headers.size() > limits.maxHeaders || param.eProtocol < 1 || param.eProtocol > 4) {
        std::abort();
    }
    for (const auto& [key, value] : param.headers) {
        if (key.empty() || key.size() > limits.maxHeaderKeyLen || value.size() > limits.maxHeaderValueLen) std::abort();
    }
    return 0;
}

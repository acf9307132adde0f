#include "camera/vqt/video_test_result.h"

namespace vqt {

void VideoTestResult::Reset() {
    CComPtr<IMVBuffer> kept = buffer;
    *this = VideoTestResult();
    buffer = kept;
}

bool NeedRetry(int32_t result, uint32_t retryCnt, uint32_t tryCount) {
    switch (result) {
    case kResultOk:
    case kResultTimeout:
    case kResultParamError:
    case kResultNotSupported:
    case kResultDailyLimit:
    case kResultAVBegan:
    case kResultAVActive:
    case kResultAfterCall:
    case kResultUploadNotRetried:
    case kResultUploadDownloadLate: return false;
    default: return retryCnt > tryCount;
    }
}

}  // namespace vqt

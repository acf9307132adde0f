#include "camera/vqt/video_test_result.h"

namespace vqt {

void VideoTestResult::Reset() {
    CComPtr<IMVBuffer> kept = buffer;
    *this = VideoTestResult();
    buffer = kept;
}

}  // namespace vqt

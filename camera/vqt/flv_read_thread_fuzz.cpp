// Whole files through the upload test's FLV reader, unpaced: the script tag's metadata and the
// batches of the replay, until the reader ends by itself or has handed over 32 batches.
#include "camera/vqt/flv_read_thread.h"
#include "camera/vqt/testing/recording_flow_link.h"
#include "platform/base/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto link = std::make_shared<vqt::testing::RecordingFlowLink>(0);
    auto reader = std::make_shared<vqt::FlvReadThread>(vqt::VideoTestLimits{}, false);
    if (!reader->Start(vqt::VideoTestParam{}, data, size, link)) return 0;
    link->WaitFor([&] { return link->stops > 0 || link->readEnds > 0 || link->batches >= 32; });
    reader->Stop(5000);
    return 0;
}

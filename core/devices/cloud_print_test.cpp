// Cloud print before the core has started: there is no "Main" and so no CS processor to send with.
#include "core/devices/cloud_print.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/base/log.h"

namespace {

class CountingPrintSink : public ICloudPrint {
public:
    void OnPrintJobNotify(uint32_t, bi_str_utf8, uint64_t, uint32_t) override { ++events; }
    int events = 0;
};

TEST(CloudPrintTest, ACommandBeforeStartUpIsRefusedWithoutAnEvent) {
    CountingPrintSink sink;
    GetCloudDeviceMgr()->SetPrintSink(&sink);
    vx::LogCapture log;
    for (uint32_t firstWord : {1u, 0u}) {  // a print and a state query
        const std::array<uint32_t, 9> words{firstWord, 2, 3, 4, 5, 6, 7, 8, 9};
        EXPECT_FALSE(GetCloudDeviceMgr()->SendCloudPrintCmd("SN-1", 4321, 9100000001ULL, "file.pdf", "job",
                                                            "A4", words));
    }
    EXPECT_TRUE(
        log.Contains("SendCloudPrintCmd failed, pCSProcesser is null", "smartdevice.device_mgr.clouddevice"));
    EXPECT_EQ(sink.events, 0);
    GetCloudDeviceMgr()->SetPrintSink(nullptr);
}

}  // namespace

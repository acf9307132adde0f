/*
 * Checks which sends SendBuffMsg accepts by running four cases through an initialised core in a
 * temporary directory.
 */
#include "core/messaging/buffer_msg.h"

#include <gtest/gtest.h>

#include <string>

#include "core/hub.h"
#include "platform/base/log.h"
#include "platform/base/testing/temp_dir.h"

namespace {

TEST(BufferMsgTest, PayloadsUpTo102400BytesAreTakenAndLargerOrEmptyOnesRefused) {
    const vx::testing::ScopedTempDir dir("nex_buffer_msg");
    ASSERT_TRUE(InitializeCore(dir.Path()));
    vx::LogCapture log;
    const struct {
        uint64_t din;
        size_t size;
        bool taken;
        const char* line;
    } cases[] = {
        {7, CBufferMsg::kMaxPayload, true, nullptr},
        {7, CBufferMsg::kMaxPayload + 1, false, "SendBuffMsg, buff size[102401]!!"},
        {7, 0, false, "SendBuffMsg, param input error!!"},
        {0, 10, false, "SendBuffMsg, param input error!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        uint64_t session = 0;
        bool taken = false;
        // On "Main" the send starts directly, so taken also shows whether the upload could start;
        // elsewhere it would be posted.
        core::RunOnMain([&] {
            taken = GetBufferMsg()->SendBuffMsg(c.din, "biz", std::string(c.size, 'p'), "", 1, 2, &session,
                                                nullptr, 0xFFFFFFFF, 1);
        });
        EXPECT_EQ(taken, c.taken);
        // The accepted case has no expected log line, so it skips this check.
        if (c.line) EXPECT_TRUE(log.Contains(c.line, "smartdevice.CCBuffMsg"));
    }
    // Only the accepted 102400-byte case reaches the pending list, hence exactly one record for
    // four sends.
    core::RunOnMain([] { EXPECT_EQ(GetBufferMsg()->GetPendingCount(), 1u); });
}

}  // namespace

#include "core/session/heartbeat.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/hub.h"
#include "core/messaging/message_field_store.h"
#include "core/transport/cs_records.h"
#include "platform/base/clock.h"
#include "platform/base/settings.h"

namespace {

// A hello reply whose field 3 carries `intervalS`, or that has no field 3.
CRefPtr<tag_pt_cs_rs> HelloReply(std::optional<uint32_t> intervalS) {
    MessageFieldStore body;
    body.SetBytes(2, std::string("ok"));
    if (intervalS) body.SetUInt32(3, *intervalS);
    std::string bytes;
    EXPECT_TRUE(body.SerializeToString(&bytes, false));
    CRefPtr<tag_pt_cs_rs> reply(new tag_pt_cs_rs, false);
    reply->bufBody = tag_bi_buf(bytes.data(), bytes.size());
    return reply;
}

// The server's interval times the next hello: none or 0 means 60 s, and an interval beyond the
// bound (an hour unless the setting says otherwise) is held to it, never wrapped in milliseconds.
TEST(HeartBeatTest, TheServersIntervalTimesTheNextHelloWithinItsBound) {
    static auto* clock = new vx::ManualClock;  // outlives "Main"
    vx::SetClock(clock);
    StartMainTask();
    const struct {
        std::optional<uint32_t> intervalS;
        std::optional<std::string> maxSetting;
        uint64_t delayMs;
    } cases[] = {
        {std::nullopt, {}, 60'000},
        {0, {}, 60'000},
        {20, {}, 20'000},
        {60, {}, 60'000},
        {3600, {}, 3'600'000},
        {3601, {}, 3'600'000},
        {4'294'968, {}, 3'600'000},
        {1u << 31, {}, 3'600'000},
        {0xFFFFFFFFu, {}, 3'600'000},
        {120, "100", 100'000},
        {0xFFFFFFFFu, "99999999", 4'294'967'000},
        {30, "0", 1'000},
    };
    for (const auto& c : cases) {
        const std::string name = (c.intervalS ? std::to_string(*c.intervalS) : "none") + " s, bound " +
                                 c.maxSetting.value_or("built in");
        vx::Settings::Instance().Clear();
        if (c.maxSetting) vx::Settings::Instance().Set("heartbeat.max_interval_s", *c.maxSetting);
        std::unique_ptr<CHeartBeat> beat;
        core::RunOnMain([&] {
            beat = std::make_unique<CHeartBeat>();
            beat->OnReply(HelloReply(c.intervalS).get(), nullptr);
        });
        clock->Advance(c.delayMs - 1);
        EXPECT_TRUE(beat->IsTimerSet(300)) << name;
        clock->Advance(1);
        EXPECT_FALSE(beat->IsTimerSet(300)) << name;  // fired: no login context, so no hello
        core::RunOnMain([&] { beat.reset(); });
    }
    vx::Settings::Instance().Clear();
}

}  // namespace

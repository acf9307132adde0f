#include "camera/vqt/http_flv_download.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/vqt/testing/recording_probe_events.h"

namespace vqt {
namespace {

using testing::RecordingProbeEvents;

// The download's events called as the client raises them, without a client: chunks as they come,
// then (when `end` is not -1) the client's end code.
TEST(HttpFlvDownloadTest, FirstChunksAndEndCodes) {
    const struct Case {
        const char* name;
        bool connected;
        std::vector<std::string> chunks;
        int32_t end;         // the client's end code, -1 for none
        uint32_t maxRecvLen;
        int32_t code;        // the attempt's end, -1 while it goes on
        size_t handedOn;     // bytes handed to the buffer
    } cases[] = {
        {"a first chunk of 1 byte", true, {"F", "LV\x01"}, -1, 0, -1, 4},
        {"a first chunk of 2 bytes", true, {"FL", "V"}, -1, 0, -1, 3},
        {"a signature spread and wrong", true, {"F", "L", "X"}, -1, 0, 110, 2},
        {"an error page", true, {"<html>"}, -1, 0, 110, 0},
        {"the chunk crossing the maximum is still handed on", true, {"FLV1234567", "8"}, -1, 10, 0, 11},
        {"at the maximum it goes on", true, {"FLV1234567"}, -1, 10, -1, 10},
        {"complete without data", true, {}, kHttpEndComplete, 0, 123, 0},
        {"closed after data", true, {"FLV"}, kHttpEndClosed, 0, 0, 3},
        {"a failure while connecting", false, {}, kHttpEndConnectFailed, 0, 104, 0},
        {"a failure without a status", true, {}, kHttpEndTransfer, 0, 114, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto events = std::make_shared<RecordingProbeEvents>();
        VideoTestParam param;
        param.eProtocol = 1;
        param.dwUseMethod = 1;
        param.dwMaxRecvLen = c.maxRecvLen;
        HttpFlvDownload download(param, events);
        download.OnConnecting(0, 0);
        if (c.connected) download.OnConnected(0, L"127.0.0.1");
        for (const std::string& chunk : c.chunks)
            download.OnRecvData(0, 0, 0, reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<uint32_t>(chunk.size()));
        if (c.end >= 0) download.OnDownloadComplete(nullptr, c.end);
        ASSERT_LE(events->httpEnds.size(), 1u);
        EXPECT_EQ(events->httpEnds.empty() ? -1 : events->httpEnds[0].first, c.code);
        EXPECT_EQ(events->httpData.size(), c.handedOn);
        EXPECT_EQ(events->firstData, c.chunks.empty() ? 0u : 1u);
    }
}

}  // namespace
}  // namespace vqt

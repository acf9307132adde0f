// The timed connect of an RTMP session, shared by the pull and the push: the host's lookup (an
// address literal needs none), the TCP connect and the handshake with the connect command, each
// stage's clock and length kept, and the stage that failed named by its result code (103 lookup,
// 104 TCP connect, 115 handshake). A stop request is checked between the stages; librtmp's own
// waits end within the session's time-out. Runs on the calling (probe) thread.
#pragma once

#include <atomic>
#include <cstdint>

struct RTMP;

namespace vqt {

inline constexpr int32_t kResultRtmpLookup = 103;
inline constexpr int32_t kResultRtmpTcp = 104;
inline constexpr int32_t kResultRtmpHandshake = 115;

// Clocks of GetTickCountms; a stage's end stays 0 when it was not reached.
struct RtmpConnectStages {
    uint32_t serverIp = 0;  // host order
    uint32_t lookupEnd = 0, tcpConnectEnd = 0, rtmpConnectEnd = 0;
    uint32_t dnsTime = 0, tcpConnectTime = 0, handshakeTime = 0;
    int32_t resultCode = 0;  // 0 when the connect succeeded or a stop ended it
};

// `r` has its URL set up. `startTime` is where the lookup time counts from. True when connected
// and no stop was asked.
bool RtmpTimedConnect(RTMP* r, uint32_t startTime, const std::atomic<bool>& stop, RtmpConnectStages& stages);

}  // namespace vqt

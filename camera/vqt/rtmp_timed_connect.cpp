/*
 * Opens an RTMP session in three timed steps, each measured from the end of the one before, and
 * fills the caller's record as it goes. A failure or a stop therefore leaves the figures of the
 * finished steps in place. Success shows in the return value alone, since a stop and an empty host
 * name both return false with code 0.
 */
#include "camera/vqt/rtmp_timed_connect.h"

#include <arpa/inet.h>
#include <librtmp/rtmp.h>
#include <netdb.h>

#include <string>

#include "camera/vqt/test_clock.h"

namespace vqt {

bool RtmpTimedConnect(RTMP* r, uint32_t startTime, const std::atomic<bool>& stop, RtmpConnectStages& s) {
    if (r->Link.hostname.av_len <= 0) return false;
    // With a SOCKS proxy the lookup, the port and serverIp are the proxy's, as that is the machine
    // the socket connects to.
    const bool socks = r->Link.socksport != 0;
    const std::string host = socks ? std::string(r->Link.sockshost.av_val, r->Link.sockshost.av_len)
                                   : std::string(r->Link.hostname.av_val, r->Link.hostname.av_len);
    const uint16_t port = socks ? r->Link.socksport : (r->Link.port != 0 ? r->Link.port : 1935);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
            s.resultCode = kResultRtmpLookup;
            return false;
        }
        addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    s.serverIp = ntohl(addr.sin_addr.s_addr);
    s.lookupEnd = GetTickCountms(L"");
    // Unsigned subtraction stays right when the tick count wraps between the two readings.
    s.dnsTime = s.lookupEnd - startTime;
    if (stop.load()) return false;
    if (!RTMP_Connect0(r, reinterpret_cast<sockaddr*>(&addr))) {
        s.resultCode = kResultRtmpTcp;
        return false;
    }
    s.tcpConnectEnd = GetTickCountms(L"");
    s.tcpConnectTime = s.tcpConnectEnd - s.lookupEnd;
    if (stop.load()) return false;
    // RTMP_Connect sets this between the same two calls; calling them separately leaves it to this
    // code.
    r->m_bSendCounter = 1;
    if (!RTMP_Connect1(r, nullptr)) {
        // A stop during the handshake is not reported as a handshake failure.
        if (!stop.load()) s.resultCode = kResultRtmpHandshake;
        return false;
    }
    s.rtmpConnectEnd = GetTickCountms(L"");
    s.handshakeTime = s.rtmpConnectEnd - s.tcpConnectEnd;
    return !stop.load();
}

}  // namespace vqt

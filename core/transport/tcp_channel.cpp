#include "core/transport/tcp_channel.h"

#include "platform/base/log.h"
#include "platform/base/net.h"

namespace {
constexpr const char* kTag = "smartdevice.tcp_channel";
}

void CBITCPChannelEx::Connect(uint32_t ip, uint16_t port) {
    vxsyslog(VXLOG_ERROR, kTag, __LINE__,
             "CBITCPChannelEx::Connect [%s:%u]: the TCP channel is not available", vxnet_iptostr(ip).c_str(),
             port);
    if (m_pSink) m_pSink->OnConnect(0);
}

bool CBITCPChannelEx::SendData(const char* serviceCmd, uint32_t seqWord, const uint8_t*, uint32_t len,
                               uint32_t*, uint32_t, uint32_t, uint8_t, uint32_t) {
    vxsyslog(VXLOG_ERROR, kTag, __LINE__,
             "CBITCPChannelEx::SendData srvCMD[%s] seq[%u] len[%u]: the TCP channel is not available",
             serviceCmd ? serviceCmd : "", seqWord, len);
    return false;
}

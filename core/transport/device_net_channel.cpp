/*
 * Passes outgoing frames on "Main" to the installed send callback, together with the login ticket,
 * and passes replies and time-outs from the host side to the channel manager. Sending, cancelling
 * and swapping the callback share one pointer without a lock, which holds because they run on
 * "Main". The lock here covers only the pointer to the process-wide channel. A send succeeds only
 * after SetSendCallback has stored a callback.
 */
#include "core/transport/device_net_channel.h"

#include <mutex>

#include "core/hub.h"
#include "core/session/app_info.h"
#include "core/transport/channel_mgr.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "smartdevice.device_net_channel";

// Guards `g_pChannel` between the getter, which fills it, and the destructor, which clears it.
std::mutex g_channelLock;
CDeviceNetChannel* g_pChannel = nullptr;

}  // namespace

CDeviceNetChannel::~CDeviceNetChannel() {
    DetachCalls();
    std::lock_guard lock(g_channelLock);
    // Clearing the pointer makes the next GetDeviceNetChannel create a channel instead of
    // returning a deleted one; the comparison keeps another instance's destruction from clearing
    // it.
    if (g_pChannel == this) g_pChannel = nullptr;
}

bool CDeviceNetChannel::SendData(const char* serviceCmd, uint32_t seqWord, const uint8_t* data, uint32_t len,
                                 uint32_t* cookie, uint32_t tryCount, uint32_t timeoutMs,
                                 uint8_t reportTimeOut, uint32_t reserved) {
    CheckOnMainTask("CDeviceNetChannel::SendData");
    IDeviceNetSendCallback* callback = m_pSendCallback;
    if (!callback) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                 "CDeviceNetChannel::SendData no send callback srvCMD[%s] seq[%u]",
                 serviceCmd ? serviceCmd : "", seqWord);
        return false;
    }
    return callback->Send(serviceCmd, seqWord, data, len, cookie, GetIndepAppInfo()->GetAppInfo().bufA2,
                          tryCount, timeoutMs, reportTimeOut, reserved);
}

bool CDeviceNetChannel::RemoveSend(uint32_t cookie) {
    CheckOnMainTask("CDeviceNetChannel::RemoveSend");
    if (IDeviceNetSendCallback* callback = m_pSendCallback) callback->Cancel(cookie);
    return false;
}

void CDeviceNetChannel::SetSendCallback(IDeviceNetSendCallback* callback, uint32_t bSSO) {
    // "Main" runs one call at a time: once this has run there, no Send into the old callback is left.
    if (!IsOnMainTask() && GetMainTask()) {
        return core::SyncOnMain<&CDeviceNetChannel::SetSendCallback>("SetSendCallback", this, callback, bSSO);
    }
    // Stored before the channel is installed, so the manager receives a channel that can already
    // send.
    m_pSendCallback = callback;
    GetChannelMgr()->SetChannel(this, bSSO != 0 ? 1 : 0);
}

int32_t CDeviceNetChannel::OnNetRecv(uint32_t seqWord, const char* serviceCmd, const uint8_t* data,
                                     uint32_t len) {
    // Null data with length 0 passes as an empty reply; null data with length 4 is refused.
    if (!data && len != 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "CDeviceNetChannel::OnNetRecv no data for %u bytes seq[%u]",
                 len, seqWord);
        return 0;
    }
    // Without the free flag the manager only reads the bytes (copying them when it posts).
    GetChannelMgr()->OnRecv(seqWord, serviceCmd, const_cast<uint8_t*>(data), len, false);
    return 1;
}

void CDeviceNetChannel::OnNetTimeOut(uint32_t cookie, int32_t reason) {
    GetChannelMgr()->OnTimeOut(cookie, reason);
}

CDeviceNetChannel* GetDeviceNetChannel() {
    std::lock_guard lock(g_channelLock);
    if (!g_pChannel) g_pChannel = new CDeviceNetChannel;
    return g_pChannel;
}

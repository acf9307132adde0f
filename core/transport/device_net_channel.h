// The device-net channel: a channel without a socket that borrows the host client's connection.
// Every frame goes to the send callback that the host side installs; the host side feeds replies
// and time-outs back through OnNetRecv / OnNetTimeOut, from any thread (the channel manager moves
// them to "Main"). SendData and RemoveSend are called on "Main". SetSendCallback runs on "Main"
// too (a call from another thread waits for it there), so once it returns no call into the old
// callback is in flight or can start: the host side may then delete it.
#pragma once

#include <cstdint>

#include "core/async_method.h"
#include "core/transport/channel.h"
#include "platform/base/async_call.h"
#include "platform/base/buffer.h"

// The host side's sender. `a2` is a copy of the login ticket at the time of the send.
class IDeviceNetSendCallback {
public:
    virtual bool Send(const char* serviceCmd, uint32_t seqWord, const uint8_t* data, uint32_t len,
                      uint32_t* cookie, CBIBuffer a2, uint32_t tryCount, uint32_t timeoutMs,
                      uint8_t reportTimeOut, uint32_t reserved) = 0;
    // Forgets the request of `cookie` when it is still pending.
    virtual void Cancel(uint32_t cookie) = 0;

protected:
    ~IDeviceNetSendCallback() = default;  // not deleted through this interface
};

class CDeviceNetChannel : public CBIIChannelEx, public CAsynCall {
public:
    ~CDeviceNetChannel() override;

    void SetSink(CBIIChannelExSink*) override {}
    void Connect(uint32_t, uint16_t) override {}
    // False without a send callback.
    bool SendData(const char* serviceCmd, uint32_t seqWord, const uint8_t* data, uint32_t len,
                  uint32_t* cookie, uint32_t tryCount, uint32_t timeoutMs, uint8_t reportTimeOut,
                  uint32_t reserved) override;
    // Tells the callback to cancel; always false, since the host side's verdict is not known.
    bool RemoveSend(uint32_t cookie) override;
    void Close(uint32_t) override {}
    uintptr_t GetSocket() override { return 0; }

    // Stores the callback (null: none) and installs this channel in the channel manager, framed
    // with SSO when `bSSO` is non-zero. Synchronous on "Main".
    void SetSendCallback(IDeviceNetSendCallback* callback, uint32_t bSSO);
    // A reply or push from the host side; 1 when handed on, 0 for bad input.
    int32_t OnNetRecv(uint32_t seqWord, const char* serviceCmd, const uint8_t* data, uint32_t len);
    void OnNetTimeOut(uint32_t cookie, int32_t reason);

private:
    IDeviceNetSendCallback* m_pSendCallback = nullptr;  // read and written on "Main" only
};

// The process-wide channel. The channel manager owns it while installed; should the manager
// replace and delete it, the next call makes a new one.
CDeviceNetChannel* GetDeviceNetChannel();

using tag_ac_CDeviceNetChannelSetSendCallback = tag_ac_method<&CDeviceNetChannel::SetSendCallback>;

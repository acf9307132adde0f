// The channel interfaces: a channel carries bytes (`CBIIChannelEx`) and reports to the channel
// manager (`CBIIChannelExSink`, on any thread); the manager reports to the CS processor
// (`CBIChannelMgrSink`, on "Main" only).
#pragma once

#include <cstdint>

class CBIIChannelExSink;

class CBIIChannelEx {
public:
    virtual ~CBIIChannelEx() = default;
    virtual void SetSink(CBIIChannelExSink* sink) = 0;
    virtual void Connect(uint32_t ip, uint16_t port) = 0;
    // Queues one request under its sequence word and hands out the channel's cookie for it.
    virtual bool SendData(const char* serviceCmd, uint32_t seqWord, const uint8_t* data, uint32_t len,
                          uint32_t* cookie, uint32_t tryCount, uint32_t timeoutMs, uint8_t reportTimeOut,
                          uint32_t reserved) = 0;
    // Forgets a queued request (its reply came).
    virtual bool RemoveSend(uint32_t cookie) = 0;
    // Fails every queued request with `reason` and drops the connection.
    virtual void Close(uint32_t reason) = 0;
    virtual uintptr_t GetSocket() = 0;
};

class CBIIChannelExSink {
public:
    virtual ~CBIIChannelExSink() = default;
    virtual void OnConnect(int32_t result) = 0;
    // With `freeData` the callee owns (and frees with delete[]) `serviceCmd` and `data`.
    virtual void OnRecv(uint32_t seqWord, const char* serviceCmd, uint8_t* data, uint32_t len,
                        bool freeData) = 0;
    virtual void OnRecvPushMsg(uint64_t fromUin, uint64_t toUin, uint32_t msgSeq, uint64_t msgUid,
                               uint32_t msgType, const char* serviceCmd, uint8_t* data, uint32_t len,
                               bool freeData) = 0;
    virtual void OnTimeOut(uint32_t cookie, int32_t reason) = 0;
    virtual void OnClose() = 0;
};

class CBIChannelMgrSink {
public:
    virtual ~CBIChannelMgrSink() = default;
    virtual void OnConnect(bool connected) = 0;
    virtual bool OnRecv(uint32_t seqWord, const char* serviceCmd, const uint8_t* body, uint32_t len) = 0;
    virtual bool OnRecvPushMsg(uint32_t msgSeq, const char* serviceCmd, const uint8_t* body,
                               uint32_t len) = 0;
    virtual void OnTimeOut(uint32_t cookie, int32_t reason) = 0;
    virtual void OnClose() = 0;
};

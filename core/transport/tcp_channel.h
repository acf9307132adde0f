// The core's own TCP connection to the device server: connects with the base library's connecting
// socket, splits the received stream into frames by their 4-byte big-endian length, keeps every
// request in a send queue until its reply removes it, resends on a 1000 ms tick and reports a
// request as timed out once its tries are used up. The channel manager is its sink.
// Runs on "Main": it is created, called and deleted there, and its sockets and timer report there.
// "Main" owns its sockets, so it is an I/O task that waits on them itself (tcp_socket.h): a reply
// reaches the sink from "Main"'s loop without a hop through another thread.
// The lock guards the send queue; it is never held while the sink is called.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/transport/channel.h"
#include "platform/base/tcp_socket.h"
#include "platform/base/timer.h"

class CBITCPChannelEx : public CBIIChannelEx,
                        public CVXICombineTCPSocketSink,
                        public CVXITCPCnnSocketSink,
                        public CVXTimer {
public:
    CBITCPChannelEx();
    // Frees every queued request without reporting it.
    ~CBITCPChannelEx() override;

    void SetSink(CBIIChannelExSink* sink) override { m_pSink = sink; }
    // Drops any connection and starts a new one (5000 ms to complete); a connect that cannot start
    // is reported as OnConnect(0).
    void Connect(uint32_t ip, uint16_t port) override;
    // Queues a copy of the frame under the next cookie; false without data.
    bool SendData(const char* serviceCmd, uint32_t seqWord, const uint8_t* data, uint32_t len,
                  uint32_t* cookie, uint32_t tryCount, uint32_t timeoutMs, uint8_t reportTimeOut,
                  uint32_t reserved) override;
    bool RemoveSend(uint32_t cookie) override;
    // Empties the queue, reporting OnTimeOut(cookie, reason) for the entries that asked for it
    // (none for reason 255), then drops the connection.
    void Close(uint32_t reason) override;
    // The connection's handle; 0 while there is none.
    uintptr_t GetSocket() override {
        return vxsocket_isvalid(m_hSocket) ? static_cast<uintptr_t>(m_hSocket) : 0;
    }

    // The framing: the whole frame's length is the big-endian u32 at its start. False below 4 bytes.
    static bool GetPacketLength(const uint8_t* data, uint32_t len, uint32_t* packetLen);

    void OnConnect(CVXTCPCnnSocket* socket, bool success) override;
    void OnRecv(CVXCombineTCPSocket* socket, const uint8_t* data, uint32_t len) override;
    void OnSend(CVXCombineTCPSocket* socket) override;
    void OnClose(CVXCombineTCPSocket* socket) override;
    void OnTimer(uint32_t id) override;

private:
    struct SendEntry {
        std::vector<uint8_t> data;
        uint16_t wCmd = 0;
        uint16_t wSeq = 0;
        uint32_t tryCount = 0;
        uint32_t timeoutMs = 0;
        uint32_t nextTime = 0;  // clock second at which it is due; 0: at once
        uint8_t reportTimeOut = 0;
    };

    void SendPass();
    // Whether an entry is due now; under the lock.
    bool AnyDue(uint32_t now) const;
    void RequestSendReport();

    std::string m_strIP;
    uint16_t m_wPort = 0;
    uint32_t m_dwCookie = 0;
    CBIIChannelExSink* m_pSink = nullptr;
    mutable std::mutex m_lock;
    std::map<uint32_t, SendEntry> m_mapSend;
    std::unique_ptr<CVXTCPCnnSocket> m_pCnnSocket;
    std::unique_ptr<CVXCombineTCPSocket> m_pSocket;
    vxsocket_t m_hSocket = kVXInvalidSocket;
};

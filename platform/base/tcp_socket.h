// TCP sockets of the base library with their sinks: the connecting socket makes one outgoing
// connection and hands its handle on; the combined socket sends and receives whole packets over a
// connected handle. The owner task does the I/O itself: it becomes an I/O task that waits in `poll`
// on its sockets (task.h), and every event reaches the sink on that task, from its loop and never
// from inside a call into the socket, in the order it happened; no other thread is involved.
// Create, use and delete a socket on its owner task, and before that task goes. A sink may delete
// the socket from inside its callback; a deleted socket reports nothing more and posts nothing more
// to its owner, which may go right after deleting it. Time-outs run on the owner task's clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/packet_splitter.h"

class CVXTaskBase;

// A connected socket's handle (a file descriptor); -1 for none.
using vxsocket_t = int;
inline constexpr vxsocket_t kVXInvalidSocket = -1;
inline bool vxsocket_isvalid(vxsocket_t socket) { return socket >= 0; }

// Event requests of the combined socket: receive packets, and report once when data can be sent.
inline constexpr uint32_t kVXSockEventRecv = 0x2;
inline constexpr uint32_t kVXSockEventSend = 0x4;

class CVXTCPCnnSocket;
class CVXCombineTCPSocket;

class CVXITCPCnnSocketSink {
public:
    virtual ~CVXITCPCnnSocketSink() = default;
    // Once per Connect that was accepted.
    virtual void OnConnect(CVXTCPCnnSocket* socket, bool success) = 0;
};

class CVXICombineTCPSocketSink {
public:
    virtual ~CVXICombineTCPSocketSink() = default;
    // One whole packet; the bytes stay the socket's and are valid during the call only.
    virtual void OnRecv(CVXCombineTCPSocket* socket, const uint8_t* data, uint32_t len) = 0;
    // The socket takes data again (one report per send-event request).
    virtual void OnSend(CVXCombineTCPSocket* socket) = 0;
    // The connection ended (peer closed, error, or a refused packet length); once.
    virtual void OnClose(CVXCombineTCPSocket* socket) = 0;
};

class CVXTCPCnnSocket {
public:
    explicit CVXTCPCnnSocket(CVXTaskBase* owner);
    ~CVXTCPCnnSocket();
    CVXTCPCnnSocket(const CVXTCPCnnSocket&) = delete;
    CVXTCPCnnSocket& operator=(const CVXTCPCnnSocket&) = delete;

    void SetSink(CVXITCPCnnSocketSink* sink);
    // Starts connecting to the dotted IPv4 address; fails past `timeoutMs`. False when the address
    // cannot be read or a connect was already started.
    bool Connect(const char* ip, uint16_t port, uint32_t timeoutMs);
    // After a successful connect: hands over the connection (once); kVXInvalidSocket otherwise.
    vxsocket_t DetachSocket();

    struct State;

private:
    std::shared_ptr<State> m_pState;
};

class CVXCombineTCPSocket {
public:
    explicit CVXCombineTCPSocket(CVXTaskBase* owner);
    // Closes the connection.
    ~CVXCombineTCPSocket();
    CVXCombineTCPSocket(const CVXCombineTCPSocket&) = delete;
    CVXCombineTCPSocket& operator=(const CVXCombineTCPSocket&) = delete;

    void SetSink(CVXICombineTCPSocketSink* sink);
    // Packets are measured by `lengthFn`; a length below `headSize` or above `maxPacketKiB` KiB ends
    // the connection. Set before Attach.
    void SetPacketLengthInfo(uint32_t headSize, VXPacketLengthFn lengthFn, uint32_t maxPacketKiB);
    // Takes the connected handle over. False for an invalid handle or a second attach.
    bool Attach(vxsocket_t socket);
    // kVXSockEventRecv starts receiving; kVXSockEventSend asks for one OnSend once data can be sent.
    void EventSelect(uint32_t events);
    // Queues a whole packet: its length when taken, 0 when the output is full (an OnSend follows
    // once it drains, if asked for), -1 when not connected.
    int Send(const uint8_t* data, uint32_t len);
    // The peer's dotted address and port; false when not attached.
    bool GetPeerAddr(std::string& ip, uint16_t& port) const;

    struct State;

private:
    std::shared_ptr<State> m_pState;
};

// The owner task is the calling thread's task; null when the caller runs on none.
CVXTCPCnnSocket* VXCreateCnnTCPSocket();
CVXCombineTCPSocket* VXCreateCombineTCPSocket();

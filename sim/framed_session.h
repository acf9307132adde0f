// One connection of a server that speaks length-prefixed frames (u32 big-endian length, then that
// many bytes): frames are read as their bytes arrive and never sized up front from the claimed
// length; a refused length, a zero length, a cut frame, a long silence or output that the peer
// does not read ends the session with one log line and closes its socket.
// Runs on the one thread of its io_context: every call, handler and completion happens there.
#pragma once

// clang-format off
#include <utility>  // before Asio: Boost 1.74's Asio uses std::exchange without including it
#include <boost/asio.hpp>
// clang-format on
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/buffer.h"
#include "sim/frame_reader.h"

namespace sim {

struct FrameLimits {
    uint32_t dwMaxFrame = 1u << 20;      // longest frame body accepted
    uint32_t dwIdleMs = 60000;           // silence that ends a session
    size_t maxPendingOutput = 4u << 20;  // queued output beyond which a peer that does not read is dropped
    bool bLengthCountsItself = false;    // the length also counts its own 4 bytes (the SSO frames)
};

class FramedSession : public std::enable_shared_from_this<FramedSession> {
public:
    using FrameHandler = std::function<void(FramedSession& session, CBIBuffer frame)>;
    using CloseHandler = std::function<void(FramedSession& session)>;

    FramedSession(boost::asio::ip::tcp::socket socket, const FrameLimits& limits, FrameHandler onFrame,
                  CloseHandler onClose);

    // Starts reading; the session keeps itself alive while its socket is open.
    void Start();
    // Queues one frame carrying `payload`.
    void Send(const CBIBuffer& payload);
    // Queues only the first `keep` bytes of that frame (its length field counted) and ends the
    // session once they are written: a connection cut in the middle of a frame. With `hold` the
    // session stays open instead, and the rest never comes.
    void SendCut(const CBIBuffer& payload, size_t keep, bool hold = false);
    // Ends the session (once): logs `reason` at `level`, closes the socket, calls the close handler.
    void Close(int level, const std::string& reason);
    bool IsClosed() const { return m_bClosed; }

private:
    void ReadMore();
    // Hands the frames in `len` bytes that arrived to the handler; false once the session ended.
    bool Feed(const uint8_t* data, size_t len);
    void ArmIdle();
    void WriteNext();

    boost::asio::ip::tcp::socket m_socket;
    boost::asio::steady_timer m_idle;
    const FrameLimits m_limits;
    FrameHandler m_onFrame;
    CloseHandler m_onClose;
    std::string m_strPeer;

    std::array<uint8_t, 64 * 1024> m_chunk{};
    FrameReader m_reader;

    std::deque<CBIBuffer> m_out;
    size_t m_pendingOutput = 0;
    bool m_bWriting = false;
    bool m_bClosed = false;
    bool m_bCloseWhenWritten = false;
};

}  // namespace sim

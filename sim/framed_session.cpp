/*
 * Runs one connection as a chain of completions: a read passes its bytes to the frame reader,
 * whole frames go to the frame handler, and then the next read starts. Output goes through a queue
 * with one write in progress, and an idle timer restarted by each read ends a silent connection.
 * Each way to end goes through Close, whose flag the completions check, because those still
 * pending run after the socket is closed. Pending operations hold a shared pointer to the session,
 * so a shared pointer must own it before Start or Send.
 */
#include "sim/framed_session.h"

#include <cstdint>
#include <cstring>

#include "platform/base/log.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.framed_session";

// Socket errors are errno values; the end of the stream is Asio's own.
const char* Describe(const boost::system::error_code& error) {
    return error == boost::asio::error::eof ? "end of stream" : std::strerror(error.value());
}

}  // namespace

FramedSession::FramedSession(boost::asio::ip::tcp::socket socket, const FrameLimits& limits,
                             FrameHandler onFrame, CloseHandler onClose)
    : m_socket(std::move(socket)),
      m_idle(m_socket.get_executor()),
      m_limits(limits),
      m_onFrame(std::move(onFrame)),
      m_onClose(std::move(onClose)),
      m_reader(limits.dwMaxFrame, limits.bLengthCountsItself) {
    boost::system::error_code error;
    // Taken now and kept as text, because the address can no longer be asked for once the socket
    // is closed; "?" stands for a peer already gone.
    const auto peer = m_socket.remote_endpoint(error);
    m_strPeer = error ? "?" : peer.address().to_string() + ":" + std::to_string(peer.port());
}

void FramedSession::Start() {
    ArmIdle();
    ReadMore();
}

void FramedSession::ReadMore() {
    m_socket.async_read_some(boost::asio::buffer(m_chunk),
                             [self = shared_from_this()](const boost::system::error_code& error, size_t n) {
                                 if (self->m_bClosed) return;
                                 if (error) {
                                     const bool cut = self->m_reader.InFrame();
                                     self->Close(cut ? VXLOG_ERROR : VXLOG_DETAIL,
                                                 cut ? "cut frame: the peer left inside a frame"
                                                     : std::string("closed by the peer: ") + Describe(error));
                                     return;
                                 }
                                 self->ArmIdle();
                                 // The next read reuses m_chunk, so it may start only after Feed
                                 // has used up these bytes.
                                 if (self->Feed(self->m_chunk.data(), n)) self->ReadMore();
                             });
}

bool FramedSession::Feed(const uint8_t* data, size_t len) {
    // The frame handler may close the session, so the flag is checked again before each further
    // frame of the chunk.
    while (len > 0 && !m_bClosed) {
        CBIBuffer frame;
        const FrameReader::Result result = m_reader.Feed(data, len, frame);
        if (result == FrameReader::Result::kRefused) {
            Close(VXLOG_ERROR, "frame of " + std::to_string(m_reader.ClaimedLength()) +
                                   " bytes refused (1 to " + std::to_string(m_reader.MaxFrame()) + ")");
        } else if (result == FrameReader::Result::kFrame) {
            m_onFrame(*this, std::move(frame));
        }
    }
    return !m_bClosed;
}

void FramedSession::ArmIdle() {
    // Setting a new expiry cancels the wait in progress, whose handler then gets an error and
    // returns. Reads re-arm the timer; writes do not.
    m_idle.expires_after(std::chrono::milliseconds(m_limits.dwIdleMs));
    m_idle.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (error || self->m_bClosed) return;  // re-armed or closed
        self->Close(VXLOG_WARNING, "idle for " + std::to_string(self->m_limits.dwIdleMs) + " ms");
    });
}

void FramedSession::Send(const CBIBuffer& payload) { SendCut(payload, SIZE_MAX); }

void FramedSession::SendCut(const CBIBuffer& payload, size_t keep, bool hold) {
    if (m_bClosed || m_bCloseWhenWritten) return;
    CBIBuffer frame;
    // The length is that of the whole frame even when it is cut below. A 6-byte payload claims 6,
    // or 10 if the length counts itself; with keep 5 the peer gets the head and one body byte.
    const auto len = static_cast<uint32_t>(payload.GetSize() + (m_limits.bLengthCountsItself ? 4 : 0));
    const uint8_t head[4] = {static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                             static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    frame.Append(head, sizeof(head));
    frame.Append(payload);
    if (keep < frame.GetSize()) {
        frame.Resize(keep);
        m_bCloseWhenWritten = !hold;
    }
    m_pendingOutput += frame.GetSize();
    if (m_pendingOutput > m_limits.maxPendingOutput) {
        Close(VXLOG_ERROR,
              "the peer reads no output (" + std::to_string(m_pendingOutput) + " bytes pending)");
        return;
    }
    m_out.push_back(std::move(frame));
    WriteNext();
}

void FramedSession::WriteNext() {
    // One write at a time keeps frames from mixing on the wire. The front frame stays in the queue
    // as the write's buffer until its completion pops it; push_back on a deque does not move it.
    if (m_bWriting || m_out.empty() || m_bClosed) return;
    m_bWriting = true;
    boost::asio::async_write(
        m_socket, boost::asio::buffer(m_out.front().GetBuffer(), m_out.front().GetSize()),
        [self = shared_from_this()](const boost::system::error_code& error, size_t) {
            self->m_bWriting = false;
            if (self->m_bClosed) return;
            if (error) {
                self->Close(VXLOG_WARNING, std::string("write failed: ") + Describe(error));
                return;
            }
            self->m_pendingOutput -= self->m_out.front().GetSize();
            self->m_out.pop_front();
            // SendCut takes nothing more once the flag is set, so the cut frame is the last one
            // and an empty queue means it was written.
            if (self->m_out.empty() && self->m_bCloseWhenWritten) {
                self->Close(VXLOG_INFO, "cut in the middle of a frame, on cue");
                return;
            }
            self->WriteNext();
        });
}

void FramedSession::Close(int level, const std::string& reason) {
    if (m_bClosed) return;
    // Set before anything else, so that a Close called from the close handler returns at once.
    m_bClosed = true;
    vxsyslog(level, kTag, __LINE__, "session %s ended: %s", m_strPeer.c_str(), reason.c_str());
    boost::system::error_code ignored;
    m_idle.cancel();
    m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    if (m_onClose) m_onClose(*this);
}

}  // namespace sim

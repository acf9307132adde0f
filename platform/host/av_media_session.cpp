/*
 * Runs one camera's media connection on a task of its own. The public methods post to that task,
 * where the link connects, sends its token and peer id, asks for the wanted kinds and feeds
 * received bytes to the frame reader. Whole audio and video frames go on to the callbacks, the
 * decoder and the picture sink under the targets' lock. Progress and endings are told through
 * `raise` as kEv1 and kEv4 codes. The constructor's post must run before Start's, and the
 * destructor waits for the link to be gone.
 */
#include "platform/host/av_media_session.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/sync.h"
#include "platform/base/task.h"
#include "platform/base/tcp_socket.h"
#include "platform/host/h264_access_unit.h"
#include "platform/host/h264_decoder.h"

namespace host {
namespace {

constexpr const char* kTag = "AVMediaSession";
constexpr size_t kReadChunk = 64 * 1024;
// One report reads at most 8 * 64 KiB = 512 KiB.
constexpr int kChunksPerReport = 8;  // so that a fast camera cannot hold the task's other work back
constexpr size_t kTalkHeadLen = 29;

// Codes raised with kEv1. kMediaLost covers a failed connect and a dropped connection;
// kClosedByEngine follows an end frame, silence or a refused stream.
enum Ev1 : uint32_t { kConnected = 0, kMediaLost = 3, kClosedByEngine = 4 };
// Codes raised with kEv4. When a standing connection ends by itself, its reason here is raised
// before the closing kEv1 code.
enum Ev4 : uint32_t {
    kNoStream = 2,
    kVideoBegan = 3,
    kAudioBegan = 4,
    kSilent = 6,
    kOverBounds = 7,
    kEndedByCamera = 8,
    kClosedWithError = 9,
};

// The shift is signed so that the loop can end below 0; 1000 goes out as 00 00 03 E8.
void PutBe32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

// Also refuses 0, so the image size computed from two fitting sides is neither empty nor
// unbounded.
bool SideFits(uint32_t side) { return side > 0 && side <= AVMediaSession::kMaxSide; }

}  // namespace

// The connection itself, both the connect sink and the I/O sink. It holds a reference to the
// session's audible flag, so the session must outlive it.
class AVMediaSession::Link final : public CVXITCPCnnSocketSink, public CVXIIoSink {
public:
    Link(CVXTaskBase* task, AVMediaEndpoint endpoint, AVMediaFrameReader::Limits limits,
         std::shared_ptr<AVMediaTargets> targets, std::function<void(uint32_t, uint32_t)> raise,
         std::atomic<bool>& audible)
        : m_pTask(task),
          m_endpoint(std::move(endpoint)),
          m_reader(limits),
          m_targets(std::move(targets)),
          m_raise(std::move(raise)),
          m_audible(audible),
          m_connect(task) {}

    // Closes without raising anything: an ending asked for by the owner is not an event.
    ~Link() override { Close(); }

    void Connect() {
        m_connect.SetSink(this);
        if (!m_connect.Connect(m_endpoint.strHost.c_str(), m_endpoint.wPort, kConnectMs)) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "media host %s does not read", m_endpoint.strHost.c_str());
            m_raise(kEv1, kMediaLost);
        }
    }

    void OnConnect(CVXTCPCnnSocket*, bool success) override {
        // From here the link owns the descriptor, and Close() must close it.
        m_fd = success ? m_connect.DetachSocket() : kVXInvalidSocket;
        if (m_fd < 0) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "no media connection to %s:%u for peer %u",
                     m_endpoint.strHost.c_str(), m_endpoint.wPort, m_endpoint.dwPeerId);
            return m_raise(kEv1, kMediaLost);
        }
        // The hello has no frame head: the token's bytes, then the peer id in four.
        std::string hello = m_endpoint.strToken;
        PutBe32(hello, m_endpoint.dwPeerId);
        Queue(std::move(hello));
        if (m_fd < 0) return;
        m_raise(kEv1, kConnected);
        // Set before arming, since the deadline counts from it; the initial 0 would put it in the
        // past.
        m_u64LastMs = vx::GetClock().MonotonicMs();
        ArmSilence();
        Ask();  // what was asked before the connection stood
    }

    void OnIoReady(short revents) override {
        if ((revents & POLLOUT) && !m_out.empty()) Flush();
        // Errors and hang-ups go to Read() as well, where recv tells what happened and the loss is
        // raised in one place.
        if (m_fd >= 0 && (revents & (POLLIN | POLLERR | POLLHUP))) Read();
    }

    void SendTalk(const std::string& audio) { Send(AVMediaFrame::kTalk, 0, audio); }
    void Ask() {
        uint8_t flags = 0;
        {
            // The lock covers just the reading of the flags and is released before the socket is
            // used. With neither kind wanted, nothing is sent.
            std::lock_guard lock(m_targets->mutex);
            if (m_targets->bVideo) flags |= AVMediaFrame::kAskVideo;
            if (m_targets->bAudio) flags |= AVMediaFrame::kAskAudio;
        }
        if (flags) Send(AVMediaFrame::kAsk, flags, {});
    }

private:
    void Send(uint8_t kind, uint8_t flags, const std::string& payload) {
        // Talk from before the connection stands is dropped; an ask is not lost, since OnConnect()
        // asks again from the targets.
        if (m_fd < 0) return;
        // The braces pick the initializer-list constructor, so the zero bytes are kept. With three
        // 32-bit words after them the head is 4 + 12 = 16 bytes.
        std::string frame{static_cast<char>(kind), static_cast<char>(flags), 0, 0};
        PutBe32(frame, 0);
        PutBe32(frame, static_cast<uint32_t>(vx::GetClock().MonotonicMs()));
        PutBe32(frame, static_cast<uint32_t>(payload.size()));
        Queue(frame + payload);
    }

    void Read() {
        for (int chunk = 0; chunk < kChunksPerReport && m_fd >= 0; ++chunk) {
            uint8_t buf[kReadChunk];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            // 0 means that the camera closed without an end frame, which counts as a loss like an
            // error does.
            if (n <= 0) {
                vxsyslog(VXLOG_WARNING, kTag, __LINE__, "the media connection of peer %u was lost",
                         m_endpoint.dwPeerId);
                Close();
                m_raise(kEv4, kNoStream);
                return m_raise(kEv1, kMediaLost);
            }
            m_reader.Feed(buf, static_cast<size_t>(n));
            // OnFrame() may close the link, and frames buffered behind an end frame must then not
            // be delivered.
            while (m_fd >= 0) {
                const std::optional<AVMediaFrame> frame = m_reader.Next();
                if (!frame) break;
                OnFrame(*frame);
            }
            if (m_fd >= 0 && !m_reader.Error().empty()) {
                vxsyslog(VXLOG_WARNING, kTag, __LINE__, "media of peer %u refused: %s", m_endpoint.dwPeerId,
                         m_reader.Error().c_str());
                return EndWithError();
            }
        }
    }

    void OnFrame(const AVMediaFrame& frame) {
        // A frame of an unwanted kind counts as a sign of life too.
        m_u64LastMs = vx::GetClock().MonotonicMs();
        if (frame.kind == AVMediaFrame::kEnd) {
            Close();
            m_raise(kEv4, kEndedByCamera);
            return m_raise(kEv1, kClosedByEngine);
        }
        // Held through the callbacks and the sink calls, so a thread that changes the targets
        // under this lock waits until the frame is done.
        std::lock_guard lock(m_targets->mutex);
        if (frame.kind == AVMediaFrame::kVideo && m_targets->bVideo) OnVideo(frame);
        if (frame.kind == AVMediaFrame::kAudio && m_targets->bAudio) OnAudio(frame);
    }

    // Under the targets' lock.
    void OnVideo(const AVMediaFrame& frame) {
        if (!m_bVideoBegan) m_raise(kEv4, kVideoBegan);
        m_bVideoBegan = true;
        const auto* data = reinterpret_cast<const uint8_t*>(frame.payload.data());
        const auto len = static_cast<uint32_t>(frame.payload.size());
        const AVFrameCallbacks& callbacks = m_targets->frameCallbacks;
        // The raw unit is handed out before decoding, so this callback gets it even if the decoder
        // then fails. The fifth argument is 0 for a key frame and 1 otherwise.
        if (callbacks.pfnVideo)
            callbacks.pfnVideo(callbacks.pContext, data, len, frame.dwMs, IsIdrAccessUnit(data, len) ? 0 : 1, 0, 0);
        // Decoded even when no picture is wanted: later pictures refer to earlier ones, so the
        // decoder has to see the units in between.
        const H264Decoder::Result result = m_decoder.Decode(data, len);
        if (result == H264Decoder::Result::kError) return OverBounds(m_decoder.Error().c_str());
        if (result != H264Decoder::Result::kPicture || !m_targets->bDecoding || !m_targets->pSink) return;
        const AVVideoSize coded{m_decoder.Width(), m_decoder.Height()};
        if (!SideFits(coded.dwWidth) || !SideFits(coded.dwHeight)) return OverBounds("coded size over bounds");
        IAVVideoFrameSink* sink = m_targets->pSink;
        // The sink is asked for a size once, and again when the sink or the coded size changes, as
        // from 1280x720 to 640x480. If it leaves `handled` at 0, the coded size stands.
        if (sink != m_pAskedSink || coded.dwWidth != m_coded.dwWidth || coded.dwHeight != m_coded.dwHeight) {
            AVVideoSize wanted = coded;
            uint8_t handled = 0;
            sink->OnVideoSize(m_targets->u64Din, 0, &handled, &wanted, m_targets->byRotation, 0);
            m_pAskedSink = sink;
            m_coded = coded;
            m_size = handled ? wanted : coded;
        }
        if (m_targets->pSink != sink) return;  // the sink went during its own call
        // The sink's answer is checked like the camera's size, before it sets the buffer's size.
        if (!SideFits(m_size.dwWidth) || !SideFits(m_size.dwHeight)) return OverBounds("asked size over bounds");
        // Four bytes per pixel, 1280 * 720 * 4 = 3686400; widening first keeps the product out of
        // 32 bits.
        m_image.Resize(size_t{m_size.dwWidth} * m_size.dwHeight * 4);
        if (!m_decoder.ConvertTo(m_size.dwWidth, m_size.dwHeight, m_image.GetBuffer()))
            return OverBounds(m_decoder.Error().c_str());
        sink->OnVideoFrame(m_targets->u64Din, 0, &m_image, &m_size, m_targets->byRotation, 1, frame.dwStreamValue);
    }

    // Under the targets' lock.
    void OnAudio(const AVMediaFrame& frame) {
        if (!m_bAudioBegan) m_raise(kEv4, kAudioBegan);
        m_bAudioBegan = true;
        // Set by wanted audio even without a callback, and cleared by Close().
        m_audible = true;
        const AVFrameCallbacks& callbacks = m_targets->frameCallbacks;
        if (!callbacks.pfnAudio) return;
        // The head is zero except for the bytes set below, and the AMR data starts at index 29.
        // With the default audio cap the packet is at most 29 + 4096 = 4125 bytes; a larger cap
        // must still fit the 16-bit length.
        std::string packet(kTalkHeadLen, '\0');
        packet[3] = 1;
        packet[4] = 1;
        packet[17] = 12;  // the head's extension length
        packet[18] = 1;
        packet[19] = 7;  // AMR-NB storage frames
        packet += frame.payload;
        int32_t taken = 0;
        callbacks.pfnAudio(callbacks.pContext, reinterpret_cast<const uint8_t*>(packet.data()),
                           static_cast<uint16_t>(packet.size()), &taken);
    }

    // Gives up one frame and keeps the connection, unlike EndWithError(). Decoder errors come here
    // too.
    void OverBounds(const char* why) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "video of peer %u skipped: %s", m_endpoint.dwPeerId, why);
        m_raise(kEv4, kOverBounds);
    }

    void EndWithError() {
        Close();
        m_raise(kEv4, kOverBounds);
        m_raise(kEv4, kClosedWithError);
        m_raise(kEv1, kClosedByEngine);
    }

    // The timer is not moved for each frame. When it fires, it compares the clock with the last
    // frame's time and, if a frame came meanwhile, arms again from there.
    void ArmSilence() {
        m_silenceTimer = m_pTask->PostAt(m_u64LastMs + kSilenceMs, [this] {
            // This timer is spent, so Close() must not cancel its id.
            m_silenceTimer = 0;
            if (m_fd < 0) return;
            if (vx::GetClock().MonotonicMs() - m_u64LastMs < kSilenceMs) return ArmSilence();
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "the camera of peer %u was silent for %u ms",
                     m_endpoint.dwPeerId, kSilenceMs);
            Close();
            m_raise(kEv4, kSilent);
            m_raise(kEv1, kClosedByEngine);
        });
    }

    void Queue(std::string bytes) {
        m_out += bytes;
        Flush();
    }
    void Flush() {
        while (m_fd >= 0 && !m_out.empty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
            // would end the process.
            const ssize_t n = ::send(m_fd, m_out.data(), m_out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            if (n < 0) {
                vxsyslog(VXLOG_WARNING, kTag, __LINE__, "sending to the camera of peer %u failed: %d",
                         m_endpoint.dwPeerId, errno);
                // Drops the queued bytes but does not close; the loss events are left to Read().
                m_out.clear();
                break;
            }
            m_out.erase(0, static_cast<size_t>(n));
        }
        // POLLOUT is asked for just while bytes wait, since an idle socket is nearly always
        // writable and would keep waking the task. The hello's flush is what first puts the socket
        // under watch.
        if (m_fd >= 0) m_pTask->WatchIo(m_fd, static_cast<short>(POLLIN | (m_out.empty() ? 0 : POLLOUT)), this);
    }

    // May be called repeatedly. Cancelling the timer matters because its lambda holds `this`;
    // unwatching comes before close, as the system may reuse the descriptor's number at once.
    void Close() {
        if (m_silenceTimer) m_pTask->CancelAt(m_silenceTimer);
        m_silenceTimer = 0;
        if (m_fd >= 0) {
            m_pTask->UnwatchIo(m_fd);
            ::close(m_fd);
        }
        m_fd = kVXInvalidSocket;
        m_audible = false;
    }

    CVXTaskBase* const m_pTask;
    const AVMediaEndpoint m_endpoint;
    AVMediaFrameReader m_reader;
    const std::shared_ptr<AVMediaTargets> m_targets;
    const std::function<void(uint32_t, uint32_t)> m_raise;
    std::atomic<bool>& m_audible;
    CVXTCPCnnSocket m_connect;
    vxsocket_t m_fd = kVXInvalidSocket;
    std::string m_out;  // bytes for the camera not yet sent
    uint64_t m_u64LastMs = 0;
    uint64_t m_silenceTimer = 0;
    bool m_bVideoBegan = false;
    bool m_bAudioBegan = false;
    H264Decoder m_decoder;
    IAVVideoFrameSink* m_pAskedSink = nullptr;  // the sink the current size was asked of
    AVVideoSize m_coded;
    AVVideoSize m_size;
    CBIBuffer m_image;
};

AVMediaSession::AVMediaSession(AVMediaEndpoint endpoint, AVMediaFrameReader::Limits limits,
                               std::shared_ptr<AVMediaTargets> targets, std::function<void(uint32_t, uint32_t)> raise)
    : m_pTask(new CVXTaskIO("AVMedia", 0, 0)) {
    m_pTask->Start();
    // The link and its sockets are made, used and deleted on the task.
    m_pTask->Post([this, endpoint = std::move(endpoint), limits, targets = std::move(targets),
                   raise = std::move(raise)]() mutable {
        m_pLink = std::make_unique<Link>(m_pTask.get(), std::move(endpoint), limits, std::move(targets),
                                         std::move(raise), m_bAudible);
    });
}

// The link is deleted on the task, where its timer and socket watch live. This must not run on
// that task, which would wait for its own post. If the post is refused, the link is deleted here
// once the task has stopped.
AVMediaSession::~AVMediaSession() {
    CVXEvent gone;
    if (m_pTask->Post([this, &gone] {
            m_pLink.reset();
            gone.Signal();
        })) {
        gone.Wait();
    }
    m_pTask->Stop();
    m_pLink.reset();
}

void AVMediaSession::Start() {
    m_pTask->Post([this] { m_pLink->Connect(); });
}

void AVMediaSession::Ask() {
    m_pTask->Post([this] {
        if (m_pLink) m_pLink->Ask();
    });
}

// True means that the audio was posted, not that it was sent.
bool AVMediaSession::SendTalk(std::string audio) {
    return m_pTask->Post([this, audio = std::move(audio)] {
        if (m_pLink) m_pLink->SendTalk(audio);
    });
}

}  // namespace host

// One AV object's media: on its own I/O task it connects to the camera's endpoint (5 s), presents
// the token and peer id, reads the media frames, hands each video unit and audio frame to the frame
// callbacks, decodes video into the render sink at the size it answers, and sends talk audio back.
// What happens is told through `raise`(slot, value) as the object's ev1 / ev4 events:
//   ev1 0 connected · ev1 3 the connection failed or was lost · ev1 4 the engine closed the stream
//   ev4 3 video began · ev4 4 audio began · ev4 2 no stream now (the connection was lost)
//   ev4 6 silent 10 s · ev4 7 a unit did not decode or a frame or picture was over bounds
//   ev4 8 the camera ended the stream · ev4 9 closed with an error
// Times run on the injectable clock. Construct, Start and destroy from any thread but the media
// task; SendTalk and Audible from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/host/av_media_frame.h"
#include "platform/host/av_media_targets.h"

class CVXTaskIO;

namespace host {

struct AVMediaEndpoint {
    std::string strHost;
    uint16_t wPort = 0;
    std::string strToken;  // 16 bytes
    uint32_t dwPeerId = 0;
};

class AVMediaSession {
public:
    static constexpr uint32_t kConnectMs = 5000;
    static constexpr uint32_t kSilenceMs = 10000;
    static constexpr uint32_t kMaxSide = 4096;
    enum Slot : uint32_t { kEv1 = 1, kEv4 = 4 };

    AVMediaSession(AVMediaEndpoint endpoint, AVMediaFrameReader::Limits limits,
                   std::shared_ptr<AVMediaTargets> targets, std::function<void(uint32_t, uint32_t)> raise);
    // Closes the connection without an event and ends the task.
    ~AVMediaSession();
    AVMediaSession(const AVMediaSession&) = delete;
    AVMediaSession& operator=(const AVMediaSession&) = delete;

    void Start();
    // Queues a talk frame of these AMR bytes; false when the session cannot carry it.
    bool SendTalk(std::string audio);
    // Tells the camera the kinds the targets ask for now.
    void Ask();
    // True while audio flows from the camera.
    bool Audible() const { return m_bAudible; }

    class Link;

private:
    std::unique_ptr<CVXTaskIO> m_pTask;
    std::unique_ptr<Link> m_pLink;  // made, used and deleted on the task
    std::atomic<bool> m_bAudible{false};
};

}  // namespace host

// What an AV object hands its media to, and what it asked for: the render sink's frame interface,
// the frame and video-logic callbacks, the kinds asked (op 24), decoding on or off (op 25) and the
// camera's rotation. Shared by the object, which sets them from any thread, and its media session,
// which calls the targets on the media thread while holding `mutex`; so a setter returns only once
// no call into the old target is in flight. A target may call the setters from inside its call.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/host/host_av_interfaces.h"

namespace host {

struct AVMediaTargets {
    std::recursive_mutex mutex;
    uint64_t u64Din = 0;
    IAVVideoFrameSink* pSink = nullptr;
    AVFrameCallbacks frameCallbacks;
    AVVideoLogicCallbacks logicCallbacks;
    bool bVideo = false;
    bool bAudio = false;
    bool bDecoding = false;
    uint8_t byRotation = 0;  // quarter turns clockwise
};

}  // namespace host

// The host AV engine: the AV service {8CDDC0C7} with its AV objects and receiver.
// An object's requests travel as AV signalling records (av_signal_record.h) to the camera: the
// engine offers each packet to the {89F4B7C2} subscribers in order until one handles it, and the
// outcome comes back through the receiver, matched to the object by peer id and to the request by
// request id (anything else is dropped with a log line).
//
// What the operations do (numbers are positions in the object's table of operations):
//
// | op | operation          | what it does                                                           |
// |----|--------------------|------------------------------------------------------------------------|
// | 6  | CloseStream        | sends CLOSE, ends the stream; nothing to close: S_FALSE                |
// | 9  | Open               | gives the object its peer id and queues OPEN (tiny id, peer id); true; |
// |    |                    | false for a null or device-less request or a second open               |
// | 12 | CloseWithKind      | as op 6                                                                |
// | 17 | AskDeviceValues    | queues GET_VALUES; asked before op 9, it follows the OPEN; E_FAIL once |
// |    |                    | closed                                                                 |
// | 18 | GetAudioWord       | false before the first VALUES; else 1 when the camera takes talk-back  |
// |    |                    | and the host has a microphone source, 0 otherwise                      |
// | 59 | GetPeerId          | false before op 9, then true with the peer id                          |
// | 60 | SetTinyId          | the tiny id the OPEN carries                                           |
// | 1  | SetVideoLogicCallbacks | keeps the record (never called), null clears                       |
// | 4  | SetVideoSink       | the render sink's frame interface for the device, null clears          |
// | 24 | RequestMedia       | (4) video, (16) audio go to the targets from then; else E_INVALIDARG   |
// | 25 | SetDecoding        | (1) pictures go to the frame sink, (31) they stop; else E_INVALIDARG   |
// | 34 | QueryStream        | (3) word 0 while audio flows, else 1; false for other kinds or null    |
// | 61 | SendTalkPacket     | the audio after the 29-byte head as a talk frame; E_FAIL without media |
// | 62 | SetFrameCallbacks  | the audio and video frame callbacks, null clears                       |
// Ops 1, 4 and 62 return only when no call into the old target is in flight.
//
// Media (av_media_session.h): an accepted OPEN connects to the camera's endpoint with its token.
// Each video unit goes to the video callback (key word 0 on an IDR unit) and is decoded; pictures
// are converted to BGRA at the size the sink answers `OnVideoSize` (asked with the coded size, again
// at each change; sides up to 4096), then `OnVideoFrame` with the camera's rotation, source 1 and
// the stream value. Each audio frame goes to the audio callback behind a 29-byte talk head (type 7).
// Service: op 3 GetReceiver, op 4 CreateAVObject, op 5 ReleaseAVObject (the object is let go and
// counted out), op 8 / op 9 Add / RemoveEventSink of an object's {2505184F} sinks.
//
// Events of an object ({2505184F}, raised on the main loop in the order they arose):
// | ev1 1 | no subscriber handled a packet, or its sharp send failed or timed out               |
// | ev1 2 | the camera refused (result not 0), the reply did not read, or its media host is not |
// |       | among the allowed hosts                                                             |
// | ev1 0 | the media connection stands                                                        |
// | ev1 3 | the media connection failed (5 s) or was lost (after ev4 2)                         |
// | ev1 4 | the engine closed the stream (after ev4 6, 8 or 9)                                  |
// | ev4 3 / 4 | the first video / audio frame asked for arrived                                 |
// | ev4 6 | nothing from the camera for 10 s · ev4 7 a unit or size over bounds or undecodable  |
// | ev4 8 | the camera ended the stream · ev4 9 a frame over its cap closed the stream          |
// | ev5 1 | the camera's values changed                                                         |
// {89F4B7C2} ev5 (OnEngineStop) goes to every subscriber at Shutdown; {FBE35C1C} ev1 9 to the
// registered sinks when the microphone source comes or goes.
//
// Threads: every operation may be called from any thread but an object's media thread (frames and
// frame callbacks come on it; op 1, 4 and 62 may also be called there); packets are offered on the engine's
// signalling task; the receiver takes outcomes from any thread. The table is guarded by the
// engine's lock and each object by its own; an object's lock may be held while the engine's is
// taken, never the other way round, and no call out of the engine holds either.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/av_media_frame.h"
#include "platform/host/av_signal_record.h"
#include "platform/host/host_av_interfaces.h"

class CVXTaskIO;

namespace host {

class HostContext;
class HostAVObject;

struct HostAVEngineConfig {
    std::vector<std::string> mediaHosts{"127.0.0.1"};  // the hosts a camera may name for its media
    bool bHasMicrophone = false;                       // the host has a microphone source at the start
    AVMediaFrameReader::Limits mediaLimits;            // the caps of a media frame's payload
};

// The operations by number, for whoever names them so (logs, tests).
struct AVObjectOpRow {
    uint32_t number;
    const char* name;
};
inline constexpr AVObjectOpRow kAVObjectOps[] = {
    {6, "CloseStream"},   {9, "Open"},       {12, "CloseWithKind"}, {17, "AskDeviceValues"},
    {18, "GetAudioWord"}, {59, "GetPeerId"}, {60, "SetTinyId"}, {1, "SetVideoLogicCallbacks"},
    {4, "SetVideoSink"},  {24, "RequestMedia"}, {25, "SetDecoding"}, {34, "QueryStream"},
    {61, "SendTalkPacket"}, {62, "SetFrameCallbacks"},
};

class HostAVEngine final : public com::HostObject<IHostAVService> {
public:
    static constexpr GUID kServiceId = IHostAVService::kIid;

    HostAVEngine(HostContext* context, HostAVEngineConfig config);
    ~HostAVEngine() override;

    HRESULT GetReceiver(IHostAVReceiver** receiver) override;
    HRESULT CreateAVObject(uint32_t reserved, IHostAVObject** object) override;
    HRESULT ReleaseAVObject(IHostAVObject* object) override;
    HRESULT AddEventSink(IHostAVObject* object, IUnknown* sink) override;
    HRESULT RemoveEventSink(IHostAVObject* object, IUnknown* sink) override;

    // The receiver's op 8.
    void OnSharpOutcome(const uint8_t* reply, uint32_t replyLen, uint32_t peerId, uint32_t failed,
                        const uint8_t* sent, uint32_t sentLen);
    // Tells the subscribers the engine stops, ends the signalling task and lets every object go.
    // Host shutdown, once nothing calls the engine any more.
    void Shutdown();
    // Objects handed out and not yet given back.
    size_t LiveObjects() const;
    // Returns once what was queued on the signalling task before it has run.
    void DrainSignalling();

    // Used by the objects.
    uint32_t NextPeerId();
    uint32_t NextRequestId();
    void QueueToPeer(uint32_t peerId, std::string packet);
    void RaiseObjectEvent(CComPtr<HostAVObject> object, uint32_t slot, uint32_t value);
    const HostAVEngineConfig& Config() const { return m_config; }
    bool HasMicrophone() const { return m_bHasMicrophone; }
    // The host's microphone source came or went: {FBE35C1C} ev1 9 on the main loop when it changed.
    void SetMicrophone(bool present);

private:
    void OfferToPeer(uint32_t peerId, const std::string& packet);
    CComPtr<HostAVObject> FindByPeer(uint32_t peerId) const;
    // The object when it is one this engine handed out and has not been given back; null otherwise.
    CComPtr<HostAVObject> Mine(IHostAVObject* object) const;

    HostContext* const m_pContext;  // the host's; outlives the engine
    const HostAVEngineConfig m_config;
    std::atomic<bool> m_bHasMicrophone;
    std::unique_ptr<CVXTaskIO> m_pSignalTask;
    mutable std::mutex m_mutex;
    std::vector<CComPtr<HostAVObject>> m_objects;  // under m_mutex
    uint32_t m_nextPeerId = 1;                     // under m_mutex
    uint32_t m_nextRequestId = 1;                  // under m_mutex
};

}  // namespace host

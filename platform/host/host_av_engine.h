// The host AV engine's signalling side: the AV service {8CDDC0C7} with its AV objects and receiver.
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
// | 17 | AskDeviceValues    | queues GET_VALUES; E_FAIL before op 9                                  |
// | 18 | GetAudioWord       | false before the first VALUES; else 1 when the camera takes talk-back  |
// |    |                    | and the host has a microphone source, 0 otherwise                      |
// | 59 | GetPeerId          | false before op 9, then true with the peer id                          |
// | 60 | SetTinyId          | the tiny id the OPEN carries                                           |
// Service: op 3 GetReceiver, op 4 CreateAVObject, op 5 ReleaseAVObject (the object is let go and
// counted out), op 8 / op 9 Add / RemoveEventSink of an object's {2505184F} sinks.
//
// Events of an object ({2505184F}, raised on the main loop in the order they arose):
// | ev1 1 | no subscriber handled a packet, or its sharp send failed or timed out               |
// | ev1 2 | the camera refused (result not 0), the reply did not read, or its media host is not |
// |       | among the allowed hosts                                                             |
// | ev1 3 | an accepted OPEN: the media transport is not part of this engine yet                |
// | ev5 1 | the camera's values changed                                                         |
// {89F4B7C2} ev5 (OnEngineStop) goes to every subscriber at Shutdown.
//
// Threads: every operation may be called from any thread; packets are offered on the engine's
// signalling task; the receiver takes outcomes from any thread. The table is guarded by the
// engine's lock and each object by its own; an object's lock may be held while the engine's is
// taken, never the other way round, and no call out of the engine holds either.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/av_signal_record.h"
#include "platform/host/host_av_interfaces.h"

class CVXTaskIO;

namespace host {

class HostContext;
class HostAVObject;

struct HostAVEngineConfig {
    std::vector<std::string> mediaHosts{"127.0.0.1"};  // the hosts a camera may name for its media
    bool bHasMicrophone = false;                       // the host has a microphone source
};

// The operations by number, for whoever names them so (logs, tests).
struct AVObjectOpRow {
    uint32_t number;
    const char* name;
};
inline constexpr AVObjectOpRow kAVObjectOps[] = {
    {6, "CloseStream"},   {9, "Open"},       {12, "CloseWithKind"}, {17, "AskDeviceValues"},
    {18, "GetAudioWord"}, {59, "GetPeerId"}, {60, "SetTinyId"},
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

private:
    void OfferToPeer(uint32_t peerId, const std::string& packet);
    CComPtr<HostAVObject> FindByPeer(uint32_t peerId) const;
    // The object when it is one this engine handed out and has not been given back; null otherwise.
    CComPtr<HostAVObject> Mine(IHostAVObject* object) const;

    HostContext* const m_pContext;  // the host's; outlives the engine
    const HostAVEngineConfig m_config;
    std::unique_ptr<CVXTaskIO> m_pSignalTask;
    mutable std::mutex m_mutex;
    std::vector<CComPtr<HostAVObject>> m_objects;  // under m_mutex
    uint32_t m_nextPeerId = 1;                     // under m_mutex
    uint32_t m_nextRequestId = 1;                  // under m_mutex
};

}  // namespace host

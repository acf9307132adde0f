// The host's CS requests: the CS service {883159B6} sends one request bag under a type name over
// the host's own connection and answers its sink with the reply, or with a time-out once the
// request's tries × retry interval have passed without one (reason in "MVCSProcessor_cTimeoutSeason");
// the cancel service {B1930720} forgets a pending request so its sink hears nothing more.
// The connection is a `Link`: one blocking round trip of the encoded request under a link command,
// run on the service's own task; answers and time-outs reach sinks on the host's main loop only,
// one per request. Send and Cancel are callable from any thread.
// Two encodings: a type name the host carries as protobuf (cs_proto_tables.h, e.g. command 0x418)
// goes as "host.cs.<command>" with u16 CS sequence · the message's protobuf bytes (the tree
// converted by proto_bag_codec.h); the bag's "wCSSeq" is the sequence when it has one, else the
// service gives the next of its own; such a request has one try and times out after the setting
// "host.cs.timeout_ms" (30000). Every other request goes as "host.cs.985" in the encoding of
// cs_request_codec.h; one without "dwRetryInterval" times out after that setting too. Both answers are that file's answer encoding.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/mv_data.h"

class CVXTaskIO;

// What a sender hands the CS service to hear the outcome. The host gives back the request bag
// with "CS_wMsgSeq" set to the request's CS sequence.
struct IHostCSSink : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{FB5B41B8-E2C2-4239-98B6-98ECD5C009D3}");
    virtual HRESULT OnReply(IMVData* reply, IMVData* request) = 0;  // 3
    virtual HRESULT OnTimeOut(IMVData* request) = 0;                // 4
};

struct IHostCSService : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{883159B6-4B81-4046-9E08-DD11E038E023}");
    // Negative when the request is not taken (no sink, a bag without "wCsCmdNo:", a command-985 bag
    // without "wCSSeq", a tree its message cannot carry, the host shut down); the sink then hears
    // nothing.
    virtual HRESULT Send(IMVData* request, const wchar_t* typeName, IHostCSSink* sink) = 0;  // 3
};

struct IHostCSCancelService : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{B1930720-6E2F-4D3B-A046-B00731C77577}");
    // clang-format off
    virtual HRESULT Reserved3() = 0; virtual HRESULT Reserved4() = 0; virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0; virtual HRESULT Reserved7() = 0; virtual HRESULT Reserved8() = 0;
    virtual HRESULT Reserved9() = 0; virtual HRESULT Reserved10() = 0; virtual HRESULT Reserved11() = 0;
    virtual HRESULT Reserved12() = 0; virtual HRESULT Reserved13() = 0; virtual HRESULT Reserved14() = 0;
    virtual HRESULT Reserved15() = 0; virtual HRESULT Reserved16() = 0; virtual HRESULT Reserved17() = 0;
    // clang-format on
    // S_OK when the request was still pending, S_FALSE when it had already ended.
    virtual HRESULT CancelRequest(IMVData* request) = 0;  // 18
};

namespace host {

// The time-out reason the host gives when a request got no answer in time.
inline constexpr uint8_t kCSTimeOutNoAnswer = 1;

class HostCSService final : public com::HostObject<IHostCSService> {
public:
    // The connection: sends the encoded request under the link command and waits for the encoded
    // answer; nothing when none came (a broken link, or the peer did not answer).
    using Link = std::function<std::optional<std::vector<uint8_t>>(const std::string& linkCmd,
                                                                   const std::vector<uint8_t>& request)>;
    struct Counters {
        uint32_t sent = 0;
        uint32_t answered = 0;
        uint32_t timedOut = 0;
        uint32_t cancelled = 0;
    };

    static CComPtr<HostCSService> Create(Link link);
    ~HostCSService() override;

    HRESULT Send(IMVData* request, const wchar_t* typeName, IHostCSSink* sink) override;
    // Host shutdown, before the main loop stops: waits for a round trip in progress to end and
    // takes no more requests.
    void Shutdown();
    // The cancel service that works on this service's requests.
    CComPtr<IHostCSCancelService> CancelService();
    Counters GetCounters() const;

private:
    struct State;
    explicit HostCSService(Link link);

    std::shared_ptr<State> m_pState;
    std::unique_ptr<CVXTaskIO> m_pLinkTask;
    Link m_link;  // used on the link task only
    std::atomic<bool> m_bShutDown{false};
    std::atomic<uint16_t> m_protoSeq{0};
};

}  // namespace host

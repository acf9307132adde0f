// The host's big-data channel: a download object {D45EBFD0} sends one request record of the back
// end's big-data service over the host's link (command "host.bigdata"; encoding in sim/README.md)
// and answers the reply sink {E79CD4AE} on the main loop with the reply record ("str_rspdata",
// "str_errmsg", "int64_ret") and a result code: 0, kBigDataNoAnswer when no answer came within the
// setting "host.bigdata.timeout_ms" (30000), kBigDataBadAnswer for an answer the host cannot read.
// An object carries one request at a time: a second Download replaces the first, whose sink then
// hears nothing, as after Stop. The sink hears each request once at most.
// Download and Stop are main-loop calls; the round trips run on the channel's own link task.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/host_cs_service.h"
#include "platform/host/mv_data.h"

class CVXTaskIO;

struct IBigDataEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{E79CD4AE-BFFF-4C1F-9FEF-AD65422FA705}");
    // `word` carries nothing the plug-in reads; `result` 0 is success.
    virtual HRESULT OnData(IMVData* reply, uint16_t word, uint32_t result) = 0;  // 3
};

struct IBigDataDownload : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{D45EBFD0-6455-4B7E-9EC6-C61AB3BF751B}");
    // S_OK when the request was taken; E_INVALIDARG for a record without its keys, E_FAIL once the
    // host shut down.
    virtual HRESULT Download(IMVData* request, IBigDataEvents* sink) = 0;  // 3
    virtual HRESULT Reserved4() = 0;                                       // 4: no caller
    virtual HRESULT Stop() = 0;                                            // 5
};

namespace host {

inline constexpr uint32_t kBigDataNoAnswer = 1;
inline constexpr uint32_t kBigDataBadAnswer = 2;
inline constexpr const char* kBigDataLinkCmd = "host.bigdata";

// The request record's fields as they go over the link.
struct BigDataRequestFields {
    uint16_t wServiceType = 0;
    uint32_t dwCommand = 0;
    std::vector<uint8_t> skey;
    std::string strReqName;  // UTF-8, as every text here
    std::string strReqData;
    std::string strRspName;
};
std::optional<BigDataRequestFields> ReadBigDataRequest(IMVData* request);
std::vector<uint8_t> EncodeBigDataRequest(const BigDataRequestFields& fields);
// The reply record of an answer; null for bytes that are not one.
CComPtr<IMVData> DecodeBigDataAnswer(const std::vector<uint8_t>& bytes);

// Makes the download objects and carries their requests; the host keeps one.
class BigDataChannel {
public:
    explicit BigDataChannel(HostCSService::Link link);
    ~BigDataChannel();
    BigDataChannel(const BigDataChannel&) = delete;
    BigDataChannel& operator=(const BigDataChannel&) = delete;

    struct Counters {
        uint32_t sent = 0;
        uint32_t answered = 0;  // result 0
        uint32_t failed = 0;    // no answer, or none the host could read
        uint32_t stopped = 0;   // before their end
    };

    CComPtr<IBigDataDownload> CreateDownload();
    Counters GetCounters() const;
    // Host shutdown, before the main loop stops: waits for a round trip in progress to end; later
    // requests are refused.
    void Shutdown();

    struct State;

private:
    std::shared_ptr<State> m_pState;
    std::unique_ptr<CVXTaskIO> m_pLinkTask;
};

}  // namespace host

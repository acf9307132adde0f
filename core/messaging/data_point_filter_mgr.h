// The data-point manager: sends "set_data_point" messages (numbering the points, remembering the
// cookie of those that want an acknowledgement, falling back to a buffer message for 650 bytes or
// more) and delivers received data points to the two callbacks the flat API installs: the
// acknowledgements a device returns, matched by cookie, and everything else. Receiving, the cookie
// ring and the filters live on "Main" (the cookie registration and a filter call from elsewhere
// marshal themselves); the sends run on their caller's thread and post the message to "Main".
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "core/async_method.h"
#include "core/messaging/data_point.h"
#include "platform/base/async_call.h"

class CDataPointFilterMgr : public CAsynCall {
public:
    using PfnRecv = void (*)(const tag_st_dp_source* source, const char* apiName, uint32_t apiNameLen,
                             const tag_st_data_point* points, uint32_t count);
    using PfnAck = void (*)(uint64_t sender, uint32_t senderType, uint32_t cookie,
                            const tag_st_data_point* points, uint32_t count);
    using PfnSetDataPointResult = void (*)(uint32_t result, uint64_t din, uint32_t cookie);
    using PfnSendDataPointResult = void (*)(uint32_t result, uint64_t din, const uint8_t* apiName,
                                            uint32_t apiNameLen, tag_st_data_point* points, uint32_t count,
                                            uint32_t cookie);
    using PfnDPFilter = bool (*)(const tag_st_dp_source* source, const uint8_t* apiName, uint32_t apiNameLen,
                                 const tag_st_data_point* point);

    // The largest encoded message that still goes as a CC message.
    static constexpr uint32_t kMaxCCBody = 649;
    static constexpr uint32_t kCookieRingSize = 300;

    ~CDataPointFilterMgr() override;

    void InitDataPoint(PfnRecv onRecv, PfnAck onAck);
    // The first call registers the receivers of sub type 0x09 and of the business "10000-DataPoint".
    void InitDataPointOnce();

    // Sends copies of the points, numbered from the shared counter. The callback hears the one
    // result; nothing when the points cannot be encoded.
    void SetDataPoint(uint64_t din, const tag_st_data_point* points, uint32_t count, uint32_t cookie,
                      PfnSetDataPointResult callback, bool bWantAck, uint32_t dwExtFlag,
                      uint32_t dwRouteFlags);
    // Sends the points as given under any API name.
    void mv_impl_send_cc_datapoint(uint64_t din, const uint8_t* apiName, uint32_t apiNameLen,
                                   const tag_st_data_point* points, uint32_t count, uint32_t cookie,
                                   PfnSendDataPointResult callback, uint32_t dwExtFlag,
                                   uint32_t dwRouteFlags);

    // Received points: acknowledgements to the ack callback, the rest through the filters to the
    // receive callback. On "Main".
    void OnRecvDataPoint(const tag_st_dp_source* source, const uint8_t* apiName, uint32_t apiNameLen,
                         tag_st_data_point* points, uint32_t count);
    bool CallDPFilter(const tag_st_dp_source* source, const uint8_t* apiName, uint32_t apiNameLen,
                      const tag_st_data_point* point);

    // The last 300 sends that want an acknowledgement; a cookie is found once.
    void AddCCDataPointCookie(uint64_t din, uint32_t cookie, std::vector<uint32_t> numbers);
    uint32_t FindCCDataPointCookie(uint64_t din, uint32_t number);

private:
    struct CookieEntry {
        std::vector<uint32_t> lstSeq;
        uint32_t dwCookie = 0;
        uint64_t u64Din = 0;
    };
    enum class SendOutcome { kPosted, kRefused };

    // The encoded message as a CC message, or as a buffer message when it is too large.
    SendOutcome SendEncoded(uint64_t din, const std::string& body, uint32_t cookie, uint64_t callback,
                            bool wantsResultEx, uint32_t dwExtFlag, uint32_t dwRouteFlags);

    std::atomic<PfnRecv> m_pfnRecv{nullptr};
    std::atomic<PfnAck> m_pfnAck{nullptr};
    std::once_flag m_initOnce;
    std::map<uint32_t, std::vector<PfnDPFilter>> m_mapFilters;  // by property id; the core adds none
    std::vector<CookieEntry> m_vecCookieRing;                   // "Main" only
    uint32_t m_dwRingIndex = 0;
};

// Created on first use, never destroyed.
CDataPointFilterMgr* GetDataPointFilterMgr();

using tag_ac_CDataPointFilterMgrCallDPFilter = tag_ac_method<&CDataPointFilterMgr::CallDPFilter>;
using tag_ac_CDataPointFilterMgrAddCCDataPointCookie =
    tag_ac_method<&CDataPointFilterMgr::AddCCDataPointCookie>;

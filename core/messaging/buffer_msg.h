// Buffer messages: payloads too large for a CC message (up to 102400 bytes) travel as an uploaded
// small file announced to the device by a CC message of sub type 0x24; announcements received the
// same way are fetched, checked against their MD5 digest and handed to the handler of their business
// name. The pending transfers live on "Main" (calls from elsewhere are posted there); the handler
// table is locked, so handlers may be registered from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/async_method.h"
#include "core/messaging/dev_msg.h"
#include "core/session/inst_info.h"
#include "platform/base/async_call.h"

// Receives the payloads of one business name, on "Main".
using PfnBuffMsgHandler = void (*)(uint64_t din, const std::string& business, const std::string& payload,
                                   const std::string& extra);
// The one result of a send, with the sender's two words, on "Main". The second word is 64 bits
// wide (`ddwUser2`, where a 32-bit word was described) because the data points carry their
// sender's result callback in it, and a function pointer takes 64 bits here.
using PfnBuffMsgResult = void (*)(uint64_t din, uint64_t sessionId, uint32_t dwUser1, uint64_t ddwUser2,
                                  uint32_t result);

// One buffer transfer in progress.
struct tagBuffMsgInfo {
    uint64_t ddwSessionId = 0;  // the small-file transfer's cookie
    uint64_t ddwPeerDin = 0;
    std::string strBusiness;
    std::string strExtra;
    std::string strMd5;  // 16 raw bytes
    PfnBuffMsgResult pfnResult = nullptr;
    uint8_t bUpload = 0;
    uint32_t dwUser1 = 0;
    uint64_t ddwUser2 = 0;  // 64 bits: may hold a callback (see PfnBuffMsgResult)
    uint32_t dwExtFlag = 0xFFFFFFFF;
    uint32_t dwRouteFlags = 1;
};

class CBufferMsg : public CAsynCall {
public:
    static constexpr size_t kMaxPayload = 102400;
    static constexpr uint32_t kSubTypeBuffMsg = 0x24;
    static constexpr uint32_t kCleanDelayMs = 100;

    // Registers the receiving handler for sub type 0x24.
    CBufferMsg();
    ~CBufferMsg() override;

    // Sets the handler of the business, replacing an earlier one.
    void RegMsgHandler(const std::string& business, PfnBuffMsgHandler handler);
    PfnBuffMsgHandler GetMsgHandler(const std::string& business) const;

    // False for no device, no payload or one over 102400 bytes, or an upload that cannot start. Off
    // "Main" the send is posted (true, no session id written; a start that then fails reports
    // 0x20001 through the callback). The callback hears the one result: the upload's error or the
    // announcement's result.
    bool SendBuffMsg(uint64_t din, const std::string& business, const std::string& payload,
                     const std::string& extra, uint32_t dwUser1, uint64_t ddwUser2, uint64_t* sessionId,
                     PfnBuffMsgResult callback, uint32_t dwExtFlag, uint32_t dwRouteFlags);

    // The small-file transfer's completion of an upload or a download (called on the transfer's
    // thread, it waits for "Main").
    void OnMinifileTransferComplete(uint64_t sessionId, uint32_t error, std::string data,
                                    std::string fileKey);
    // Calls the business's handler (posted when called off "Main").
    void NotifyOnBuffMsg(uint64_t din, std::string business, std::string payload, std::string extra);
    // Forgets the session's record after `delayMs`.
    void CleanMsg(uint64_t sessionId, uint32_t delayMs);

    // The received announcements and the announcement's send result, on "Main".
    static void OnCCBuffMsg(const tag_st_inst_info* sender, const DEVMSG::tagMsgHead* head);
    static void OnBuffMsgSendResult(uint32_t result, const uint8_t* data, uint32_t len,
                                    const DEVMSG::tagMsgHead* head);

    size_t GetPendingCount() const { return m_vecPending.size(); }

private:
    bool StartSend(uint64_t din, const std::string& business, const std::string& payload,
                   const std::string& extra, uint32_t dwUser1, uint64_t ddwUser2, uint64_t* sessionId,
                   PfnBuffMsgResult callback, uint32_t dwExtFlag, uint32_t dwRouteFlags);
    void PostedSend(uint64_t din, std::string business, std::string payload, std::string extra,
                    uint32_t dwUser1, uint64_t ddwUser2, PfnBuffMsgResult callback, uint32_t dwExtFlag,
                    uint32_t dwRouteFlags);
    void OnReceive(uint64_t din, const std::string& body);
    void OnSendResult(uint64_t sessionId, uint32_t result);
    tagBuffMsgInfo* Find(uint64_t sessionId);

    mutable std::mutex m_lock;
    std::map<std::string, PfnBuffMsgHandler> m_BufferHandlerMap;
    std::vector<tagBuffMsgInfo> m_vecPending;  // "Main" only
};

// Created on first use (the start-up makes it) and never destroyed.
CBufferMsg* GetBufferMsg();

// What a received announcement (CC sub type 0x24) names: the business, its extra text, the small
// file holding the payload (id and key), how to fetch it and the payload's MD5.
struct BuffMsgAnnouncement {
    std::string strBusiness;
    std::string strExtra;
    std::string strFileId;
    uint32_t dwFetchMode = 0;
    std::string strMd5;
    std::string strFileKey;
};
// Reads an announcement's body, which a peer wrote; false when it does not parse or holds none.
bool DecodeBuffMsgAnnouncement(const std::string& body, BuffMsgAnnouncement& out);

using tag_ac_CBufferMsgOnMinifileTransferComplete = tag_ac_method<&CBufferMsg::OnMinifileTransferComplete>;
using tag_ac_CBufferMsgNotifyOnBuffMsg = tag_ac_method<&CBufferMsg::NotifyOnBuffMsg>;

/*
 * Collects the keys of received messages and confirms them to the back end in batches. A key
 * enters the waiting list through AddKey; a full list or a timer tick passes it to DoReport, which
 * sends the request and attaches a copy of the keys as its context. A reply ends the matter, while
 * a time-out reads the keys back from that context and moves them to the retry list, which the
 * same timer drains at a much slower pace. The lists have no lock: the methods that touch them
 * check that they run on the main task.
 */
#include "core/messaging/read_report.h"

#include <string>

#include "core/hub.h"
#include "core/messaging/message_field_store.h"
#include "core/transport/cs_processor.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "smartdevice.readreport";
constexpr const char* kDeleteMsgCmd = "PbMessageSvc.PbDeleteMsg";
constexpr uint32_t kTimerTick = 1;
// Every 61st tick (5 s × 61 > 300 s) sends the retry list instead of the waiting keys.
constexpr uint32_t kRetryPeriodSeconds = 300;

}  // namespace

CReadReport::CReadReport() : CVXTimer(0, GetMainTask()) { SetTimer(kTickMs, kTimerTick, 0); }

void CReadReport::AddKey(const tagMsgKey& key) {
    CheckOnMainTask("CReadReport::AddKey");
    // Flushing before the push keeps the list at 20 or fewer: the 21st key sends the 20 that wait
    // and then starts the next batch alone.
    if (m_lstMsgKeyList.size() >= kMaxBatch) {
        DoReport(m_lstMsgKeyList);
        m_lstMsgKeyList.clear();
    }
    m_lstMsgKeyList.push_back(key);
}

void CReadReport::OnTimer(uint32_t) {
    CheckOnMainTask("CReadReport::OnTimer");
    std::list<tagMsgKey>* chosen = nullptr;
    // With 5 s a tick, counts 0 to 59 give at most 295 and choose the waiting keys; count 60 gives
    // 300 and chooses the retry list. The counter moves even when the chosen list is empty.
    if (m_dwTickCount * (kTickMs / 1000) < kRetryPeriodSeconds) {
        ++m_dwTickCount;
        chosen = &m_lstMsgKeyList;
    } else {
        m_dwTickCount = 0;
        chosen = &m_lstMsgKeyRetryList;
    }
    if (chosen->empty()) return;
    DoReport(*chosen);
    chosen->clear();
}

// Does not split the list: the batch limit is applied in AddKey, so a full retry list goes out as
// one request with 100 keys.
void CReadReport::DoReport(const std::list<tagMsgKey>& keys) {
    CheckOnMainTask("CReadReport::DoReport");
    if (keys.empty()) return;
    MessageFieldStore body;
    for (const tagMsgKey& key : keys) {
        // Each call appends another entry of the repeated field 1, one for each key.
        MessageFieldStore* item = body.AddMessage(1);
        item->SetUInt64(1, key.ddwFromUin);
        item->SetUInt64(2, key.ddwToUin);
        item->SetUInt32(3, key.dwMsgType);
        item->SetUInt32(4, key.dwMsgSeq);
        item->SetUInt64(5, key.ddwMsgUid);
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "[CReadReport::DoReport]report msg seq:%u", key.dwMsgSeq);
    }
    CBICSProcessor* sender = GetCSProcessor();
    if (!sender) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CReadReport::DoReport] pSender is NULL");
        return;
    }
    std::string bytes;
    body.SerializeToString(&bytes, false);
    CRefPtr<tag_pt_msg_key_info> context(new tag_pt_msg_key_info, false);
    // Has to be a copy, since AddKey and OnTimer clear their list as soon as this method returns.
    context->lstKeys = keys;
    CRefPtr<tag_pt_cs_rq> request(new tag_pt_cs_rq, false);
    request->SetContext(context.get());
    if (!sender->SendDataWithPB(request.get(), kDeleteMsgCmd, CBIBuffer(bytes.data(), bytes.size()), this)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CReadReport::DoReport] send failed");
    }
}

// The result is logged whatever its value; keys come back for a retry only through OnTimeOut.
void CReadReport::OnReply(tag_pt_obj* reply, tag_pt_cs_rq* request) {
    CheckOnMainTask("CReadReport::OnReply");
    auto* rs = dynamic_cast<tag_pt_cs_rs*>(reply);
    if (!rs || !request) return;
    MessageFieldStore body;
    if (body.ParseFromArray(rs->bufBody.GetBuffer(), static_cast<uint32_t>(rs->bufBody.GetSize()))) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "CReadReport::OnReply result:%d",
                 static_cast<int>(body.GetUInt32(1)));
    }
}

void CReadReport::OnTimeOut(tag_pt_cs_rq* request) {
    CheckOnMainTask("CReadReport::OnTimeOut");
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "CReadReport::OnTimeOut...");
    auto* context = request ? dynamic_cast<tag_pt_msg_key_info*>(request->pContext) : nullptr;
    if (!context) return;
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "CReadReport::OnTimeOut,keylist size:%u",
             static_cast<uint32_t>(context->lstKeys.size()));
    for (const tagMsgKey& key : context->lstKeys) {
        // The count is the number of time-outs so far. A new key (0) is queued again with 1 to 5
        // and given up when it times out with 5, after six sends in all.
        if (key.dwTryCount >= kMaxTries) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                     "CReadReport::OnTimeOut, msg seq:%u has exceed max retry limit", key.dwMsgSeq);
        } else if (m_lstMsgKeyRetryList.size() < kMaxRetryKeys) {
            // The raised count travels with the copy into the next request's context, which is how
            // the limit is kept across retries.
            tagMsgKey retry = key;
            ++retry.dwTryCount;
            m_lstMsgKeyRetryList.push_back(retry);
        } else {
            vxsyslog(
                VXLOG_ERROR, kTag, __LINE__,
                "CReadReport::OnTimeOut,m_lstMsgKeyRetryList has exceed max retry limit, msg seq:%u will "
                "not retry again",
                key.dwMsgSeq);
        }
    }
}

CReadReport* GetReadReport() {
    // The first call also starts the timer, through the constructor.
    static CReadReport* report = new CReadReport;  // lives until the process ends
    return report;
}

/*
 * Asks the status service about a list of devices and turns its answer into status entries for the
 * sink. The query is built as numbered message fields and sent with this object as the receiver,
 * so the outcome arrives later in the reply or timeout handler. A failed send is the exception,
 * reported before the query call returns. The sink is used without a null check, so it must be set
 * before the first query.
 */
#include "core/devices/device_status.h"

#include <string>

#include "core/devices/device_bind.h"
#include "core/hub.h"
#include "core/messaging/message_field_store.h"
#include "core/transport/cs_processor.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "smartdevice.device_mgr.status_list";
constexpr const char* kServiceCmd = "im_pullstatus.pull_status";
constexpr uint32_t kQueryWord1 = 69992480;  // 0x042C0020
constexpr uint32_t kQueryWord3 = 1020;      // 0x3FC

// Fills the entry from the first status block S of the device entry, when there is one.
void ReadStatusBlock(MessageFieldStore& entry, tag_st_device_status& status, uint32_t number) {
    // Either nested level may be absent; the entry then keeps its defaults, status 20 (offline)
    // with empty texts, and only the device id set by the caller.
    MessageFieldStore* outer = entry.GetMessage(2);
    MessageFieldStore* s = outer ? outer->GetMessage(2) : nullptr;
    if (!s) return;
    // Once the block exists, its value replaces the offline default.
    status.dwStatus = s->GetUInt32(2);
    const std::string& extra = s->GetBytes(26);
    status.bufStatusExtra.Assign(extra.data(), extra.size());
    MessageFieldStore* bidBlock = s->GetMessage(31);
    // The bid block and the platform block are read independently, so an answer with only one of
    // them still fills that half.
    if (MessageFieldStore* bid = bidBlock ? bidBlock->GetMessage(2) : nullptr) {
        status.dwSSOBid = bid->GetUInt32(3);
        status.dwProductVersion = bid->GetUInt32(4);
    }
    if (MessageFieldStore* platform = s->GetMessage(37)) {
        status.dwPlatform = platform->GetUInt32(1);
        status.strSubPlatform = platform->GetBytes(2);
        status.strVersion = platform->GetBytes(3);
        status.strSubVersion = platform->GetBytes(4);
    }
    // The number serves only this line, and an entry without a status block is not logged.
    vxsyslog(VXLOG_INFO, kTag, __LINE__,
             "[CDeviceStatus::OnReply] NO:%d device:%lld status:%d, plat:%u, subplat:%s,ver:%s, subver:%s, "
             "bid:%u, "
             "pver:%u",
             static_cast<int>(number), static_cast<long long>(status.u64Din),
             static_cast<int>(status.dwStatus), status.dwPlatform, status.strSubPlatform.c_str(),
             status.strVersion.c_str(), status.strSubVersion.c_str(), status.dwSSOBid,
             status.dwProductVersion);
}

}  // namespace

bool CDeviceStatus::QueryDeviceStatus(const std::vector<uint64_t>& dins) {
    CheckOnMainTask("CDeviceStatus::QueryDeviceStatus");
    MessageFieldStore root;
    MessageFieldStore* query = root.AddMessage(1);
    query->SetUInt32(1, kQueryWord1);
    bool any = false;
    for (uint64_t din : dins) {
        // Zero ids are skipped and do not count as a query: a list of 0 and 0 sends nothing, while
        // 0 and 7 sends a query for 7.
        if (din == 0) continue;
        query->SetUInt64(2, din);
        any = true;
    }
    query->SetUInt32(3, kQueryWord3);
    // Returns before anything is sent and without calling the sink, so the caller must not wait
    // for a result here.
    if (!any) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "query status list size is 0,ignore query");
        return false;
    }
    std::string body;
    root.SerializeToString(&body, false);
    CRefPtr<tag_pt_cs_rq> request(new tag_pt_cs_rq, false);
    if (!GetCSProcessor()->SendDataWithPB(request.get(), kServiceCmd, CBIBuffer(std::string_view(body)),
                                          this)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CDeviceStatus::QueryDeviceStatus] send failed");
        // The sink runs inside this call, so the owner gets the failure report before it sees the
        // false return; false alone does not tell whether a report was made.
        m_pSink->OnDeviceStatus({}, kDeviceResultSendFailed);
        return false;
    }
    return true;
}

void CDeviceStatus::OnReply(tag_pt_obj* reply, tag_pt_cs_rq*) {
    CheckOnMainTask("CDeviceStatus::OnReply");
    // The cast gives null both for a null reply and for an object of another type, so the two
    // share one result code.
    auto* rs = dynamic_cast<tag_pt_cs_rs*>(reply);
    if (!rs) {
        m_pSink->OnDeviceStatus({}, kDeviceResultNoReply);
        return;
    }
    MessageFieldStore answer;
    answer.ParseFromArray(rs->bufBody.GetBuffer(), static_cast<uint32_t>(rs->bufBody.GetSize()));
    // The error is checked before the list. A missing result message counts as success, as does
    // code 0; another code goes to the sink unchanged with an empty list.
    if (MessageFieldStore* result = answer.GetMessage(1); result && result->GetUInt32(1) != 0) {
        const uint32_t error = result->GetUInt32(1);
        vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                 "[CDeviceStatus::OnReply] Query Device Status failed, error:%d\n", static_cast<int>(error));
        m_pSink->OnDeviceStatus({}, error);
        return;
    }
    MessageFieldStore* block = answer.GetMessage(2);
    if (!block) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                 "[CDeviceStatus::OnReply] Query Device Status failed, pPullStatusDecoder is null\n");
        // Result 0 with an empty list: a missing block is logged as an error, yet the sink sees a
        // successful answer with no entries, the same as for a count of 0 below.
        m_pSink->OnDeviceStatus({}, 0);
        return;
    }
    const uint32_t count = block->GetMessageCount(1);
    if (count == 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                 "[CDeviceStatus::OnReply] Query Device Status failed, count1 is 0\n");
        m_pSink->OnDeviceStatus({}, 0);
        return;
    }
    std::vector<tag_st_device_status> list;
    list.reserve(count);
    // Entries keep the order of the answer, and one without a status block is still added: three
    // entries with one bare give a list of three, the bare one offline. The log number starts at
    // 1, hence the added one.
    for (uint32_t i = 0; i < count; ++i) {
        MessageFieldStore* entry = block->GetMessageAt(1, i);
        tag_st_device_status status;
        status.u64Din = entry->GetUInt64(1);
        ReadStatusBlock(*entry, status, i + 1);
        list.push_back(std::move(status));
    }
    m_pSink->OnDeviceStatus(std::move(list), 0);
}

void CDeviceStatus::OnTimeOut(tag_pt_cs_rq*) {
    CheckOnMainTask("CDeviceStatus::OnTimeOut");
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CDeviceStatus::OnTimeOut]");
    m_pSink->OnDeviceStatus({}, kDeviceResultTimeOut);
}

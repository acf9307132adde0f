#include "core/app_notify.h"

#include "core/devices/device_mgr.h"

void CAppNotify::OnSvrDeviceListChange() {
    if (m_pListener) m_pListener->OnSvrDeviceListChange();
}

void CAppNotify::OnNfcDeviceListChange() {
    if (m_pListener) m_pListener->OnNfcDeviceListChange();
}

void CAppNotify::OnDeviceOperationRst(uint64_t din, uint32_t operation, uint32_t result, uint64_t account) {
    if (m_pListener) m_pListener->OnDeviceOperationRst(din, operation, result, account);
}

void CAppNotify::OnSetupComplete(uint64_t din, uint32_t error) {
    GetDeviceMgr()->OnSetupComplete(din, error);
}

void CAppNotify::OnDeviceList(const tag_st_nfc_device_list* list) { GetDeviceMgr()->OnDeviceList(list); }

void CAppNotify::OnAdminUnBind(uint64_t din, uint32_t type, const bi_str_utf8* message) {
    if (m_pListener) m_pListener->OnAdminUnBind(din, type, message);
}

void CAppNotify::OnRecv(const tag_st_dp_source* source, const char* apiName, uint32_t apiNameLen,
                        const tag_st_data_point* points, uint32_t count) {
    if (m_pListener) m_pListener->OnRecv(source, apiName, apiNameLen, points, count);
}

void CAppNotify::OnACKDPMsg(uint64_t sender, uint32_t senderType, uint32_t cookie,
                            const tag_st_data_point* points, uint32_t count) {
    if (m_pListener) m_pListener->OnACKDPMsg(sender, senderType, cookie, points, count);
}

void CAppNotify::OnLogin(uint32_t result, const vx::strutf16* errorText) {
    if (m_pListener) m_pListener->OnLogin(result, errorText);
}

void CAppNotify::OnTransferProgress(uint64_t sessionId, uint64_t done, uint64_t total) {
    if (m_pListener) m_pListener->OnTransferProgress(sessionId, done, total);
}

void CAppNotify::OnTransferComplete(uint64_t sessionId, uint32_t result) {
    if (m_pListener) m_pListener->OnTransferComplete(sessionId, result);
}

void CAppNotify::OnFileInCome(uint64_t sessionId, const tag_st_sender_info* sender) {
    if (m_pListener) m_pListener->OnFileInCome(sessionId, sender);
}

void CAppNotify::OnSendCCDataPointAskAckResult(uint32_t error, uint64_t peer, uint32_t cookie) {
    if (m_pListener) m_pListener->OnSendCCDataPointAskAckResult(error, peer, cookie);
}

void CAppNotify::OnMiniFileTransferProgress(uint64_t cookie, uint64_t done, uint64_t total) {
    if (m_pListener) m_pListener->OnMiniFileTransferProgress(cookie, done, total);
}

void CAppNotify::OnMiniFileTransferComplete(uint64_t cookie, uint32_t error, const char* fileKey,
                                            uint32_t fileKeyLen, const char* fileKey2) {
    if (m_pListener) m_pListener->OnMiniFileTransferComplete(cookie, error, fileKey, fileKeyLen, fileKey2);
}

void CAppNotify::OnPrintJobNotify(uint32_t eventType, bi_str_utf8 jobId, uint64_t din, uint32_t eventValue) {
    // The listener gets its own copy of the job id; the by-value text dies with this call.
    if (m_pListener) m_pListener->OnPrintJobNotify(eventType, jobId, din, eventValue);
}

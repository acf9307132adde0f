// The core's one notification object: forwards fourteen events to the application listener (when
// one is set), hands the set-up events to the device manager, and drops the rest. No lock, no
// change of thread.
#pragma once

#include "core/im_notify.h"

class CAppNotify : public IIMNotify {
public:
    void OnSvrDeviceListChange() override;
    void OnNfcDeviceListChange() override;
    void OnDeviceOperationRst(uint64_t din, uint32_t operation, uint32_t result, uint64_t account) override;
    void OnQueryIsDeviceHasBeenBinded(bi_str_utf8, uint32_t, const std::array<uint32_t, 6>&,
                                      bi_str_utf8) override {}
    void NotifyReserved5(uint32_t, uint32_t, bi_str_utf8, tag_bi_buf, tag_bi_buf) override {}
    void NotifyReserved6(const std::array<uint32_t, 6>&) override {}
    void NotifyReserved7(const std::array<uint32_t, 5>&) override {}
    void OnDeviceMgrEvent8(uint32_t, std::string, uint32_t) override {}
    void OnDeviceMgrEvent9(uint32_t, std::string, std::string, uint32_t, uint32_t) override {}
    void OnSetupComplete(uint64_t din, uint32_t error) override;
    void OnDeviceList(const tag_st_nfc_device_list* list) override;
    void OnAdminUnBind(uint64_t din, uint32_t type, const bi_str_utf8* message) override;
    void OnUnhandledSysDevMsg(const DEVMSG::tagMsgPacket*) override {}
    void OnRecv(const tag_st_dp_source* source, const char* apiName, uint32_t apiNameLen,
                const tag_st_data_point* points, uint32_t count) override;
    void OnACKDPMsg(uint64_t sender, uint32_t senderType, uint32_t cookie, const tag_st_data_point* points,
                    uint32_t count) override;
    void NotifyReserved16(const std::array<uint32_t, 12>&, bi_str_utf8, bi_str_utf8, bi_str_utf8) override {}
    void NotifyReserved17(uint32_t, uint32_t, std::array<bi_str_utf8, 5>) override {}
    void NotifyReserved18(const std::array<uint32_t, 4>&) override {}
    void OnDataPointEvent19(const std::array<uint32_t, 6>&) override {}
    void NotifyReserved20(uint32_t) override {}
    void OnLogin(uint32_t result, const vx::strutf16* errorText) override;
    void OnDataPointEvent22(const std::array<uint32_t, 6>&) override {}
    void OnTransferProgress(uint64_t sessionId, uint64_t done, uint64_t total) override;
    void OnTransferComplete(uint64_t sessionId, uint32_t result) override;
    void OnFileInCome(uint64_t sessionId, const tag_st_sender_info* sender) override;
    void OnSendCCDataPointAskAckResult(uint32_t error, uint64_t peer, uint32_t cookie) override;
    void SetListener(NEXEngineEventSink* listener) override { m_pListener = listener; }
    void OnMiniFileTransferProgress(uint64_t cookie, uint64_t done, uint64_t total) override;
    void OnMiniFileTransferComplete(uint64_t cookie, uint32_t error, const char* fileKey, uint32_t fileKeyLen,
                                    const char* fileKey2) override;
    void NotifyReserved30(uint32_t, uint32_t, uint32_t) override {}
    void OnPrintJobNotify(uint32_t eventType, bi_str_utf8 jobId, uint64_t din, uint32_t eventValue) override;
    void NotifyReserved32(uint32_t) override {}
    void OnDeviceMgrEvent33(uint32_t, uint32_t, uint32_t, std::string) override {}
    void OnDeviceMgrEvent34(const std::array<uint32_t, 4>&) override {}
    void OnFetchBinderList(const std::array<uint32_t, 7>&) override {}

private:
    NEXEngineEventSink* m_pListener = nullptr;  // not owned
};

// Device binding: the device data service's requests for bind, unbind, erase, remark, bind state,
// binder list and device list ("KelpSvc_device.0x630" to "0x634", "0x60f", "0x61d", each body in
// the service's envelope), and the back end's bind notices (device messages 0x231/0x13 and
// 0x231/0x23). Results go to the owner's `IDeviceBind`. Everything runs on "Main".
//
// A notice is taken only when it came by the server route, or from the listed device it names; any
// other notice could come from any peer and is logged and dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/devices/device_records.h"
#include "core/messaging/msg_center.h"
#include "core/transport/cs_sender.h"

class CDeviceInfoMap;
class MessageFieldStore;

// Result codes of the core's own.
inline constexpr uint32_t kDeviceResultNoSender = 1;
inline constexpr uint32_t kDeviceResultSendFailed = 2;
inline constexpr uint32_t kDeviceResultTimeOut = 3;
inline constexpr uint32_t kDeviceResultNoReply = 4;
inline constexpr uint32_t kDeviceResultNoTinyId = 5;

// The binding results, in the owner's slot order.
class IDeviceBind {
public:
    virtual ~IDeviceBind() = default;
    virtual void OnBindResult(uint64_t din, uint32_t userType, uint32_t result) = 0;
    virtual void OnUnBindResult(uint64_t din, uint32_t result) = 0;
    virtual void OnEraseResult(uint64_t din, uint32_t result) = 0;
    virtual void OnFetchDeviceList(std::vector<tag_st_device_info> list, uint32_t result) = 0;
    virtual void OnSetRemarkResult(uint64_t din, uint32_t result, bi_str_utf8 remark) = 0;
    virtual void OnDeviceBindNotify(uint64_t din, uint32_t type, bi_str_utf8 message, uint64_t account) = 0;
    virtual void OnQueryIsDeviceHasBeenBinded(const bi_str_utf8& serialNum, uint32_t result, uint32_t bound,
                                              uint64_t account, uint64_t din, uint32_t attribute,
                                              const bi_str_utf8& publicName) = 0;
    virtual void OnAuthReqResult(uint64_t din, uint32_t result, const std::string& message) = 0;
    virtual void OnTransferResult(uint64_t din, uint32_t result, const std::string& message) = 0;
    virtual void OnFetchBinderList(uint64_t din, uint32_t result, uint64_t sequence, uint32_t indexWord,
                                   const std::vector<tag_st_binder>& binders) = 0;
};

class CDeviceBind : public CBICSSenderSink, public ISysDevMsgSink {
public:
    // Registers for the bind notices. `accountDevices` is the owner's list, read to vet notices.
    explicit CDeviceBind(const CDeviceInfoMap& accountDevices);
    void SetSink(IDeviceBind* sink) { m_pSink = sink; }

    // Each is true when the request was handed to the CS processor; a local failure is reported
    // to the sink's handler of the same operation (the binder list reports nothing).
    bool Bind(uint64_t tinyId, uint64_t din, const tag_bi_buf& bindToken, const tag_bi_buf& loginTicket,
              uint32_t userType);
    bool UnBind(uint64_t tinyId, uint64_t din);
    bool Erase(uint64_t tinyId, uint64_t din);
    bool SetRemark(uint64_t tinyId, uint64_t din, const bi_str_utf8& remark);
    bool QueryIsDeviceHasBeenBinded(uint32_t productId, const bi_str_utf8& serialNum);
    bool FetchBinderList(uint64_t din, uint64_t sequence, uint32_t startIndex, uint32_t count);
    // Tiny id 0 sends nothing and reports result 5.
    bool FetchDeviceList(uint64_t tinyId);

    void OnReply(tag_pt_obj* reply, tag_pt_cs_rq* request) override;
    void OnTimeOut(tag_pt_cs_rq* request) override;
    void OnSysDevMsg(uint32_t type, uint32_t subType, const DEVMSG::tagMsgPacket* packet) override;

private:
    // Ends `request` with `result` through the handler of its operation.
    void ReportFailure(tag_pt_cs_rq* request, uint32_t result);
    // Wraps `inner` in the envelope of `wCmd` and sends it with `context` attached; a send that
    // fails is logged (with `logArg` where the line names one) and told to `fail` with result 2.
    template <class Fail>
    bool Send(uint16_t wCmd, const MessageFieldStore& inner, tag_st_obj* context, uint64_t logArg, Fail fail);
    void OnBindNotice13(const DEVMSG::tagMsgPacket& packet);
    void OnBindNotice23(const DEVMSG::tagMsgPacket& packet);

    const CDeviceInfoMap& m_accountDevices;
    IDeviceBind* m_pSink = nullptr;
};

// The notification interface through which every result and push leaves the core, and the
// application listener (the plug-in's event sink) that receives fourteen of its events.
// Pointers handed to a listener are valid only during the call; the listener copies what it keeps.
// Calls arrive on the caller's thread (almost always "Main"); the listener moves them itself.
#pragma once

#include <array>
#include <cstdint>

#include "platform/base/buffer.h"

// Declares two abstract classes: a sink that an application implements to hear events, and a wider
// interface that the core reports to. SetListener links them by giving an IIMNotify the sink to
// use. The sink's methods reappear in IIMNotify with identical signatures; the other events exist
// on IIMNotify alone, so a sink has no method to hear them by. The structs are declared without
// members because the signatures use them only through pointers.
struct tag_st_dp_source;
struct tag_st_data_point;
struct tag_st_sender_info;
struct tag_st_nfc_device_list;
namespace DEVMSG {
// It has to sit inside DEVMSG: declared at global scope it would be a different type, and
// DEVMSG::tagMsgPacket below would not resolve.
struct tagMsgPacket;
}

// All the methods are pure, so an added one stops existing listeners from compiling until they
// define it. Inserting or reordering methods also shifts the virtual table, and a listener built
// separately against the old order would then be entered at the wrong method.
class NEXEngineEventSink {
public:
    virtual ~NEXEngineEventSink() = default;
    virtual void OnLogin(uint32_t result, const vx::strutf16* errorText) = 0;
    virtual void OnSvrDeviceListChange() = 0;
    virtual void OnNfcDeviceListChange() = 0;
    virtual void OnDeviceOperationRst(uint64_t din, uint32_t operation, uint32_t result,
                                      uint64_t account) = 0;
    // The name and the points each come as a pointer with a count. Bound every read by apiNameLen
    // and count, since the signature promises no terminator and no minimum number of points.
    virtual void OnRecv(const tag_st_dp_source* source, const char* apiName, uint32_t apiNameLen,
                        const tag_st_data_point* points, uint32_t count) = 0;
    virtual void OnACKDPMsg(uint64_t sender, uint32_t senderType, uint32_t cookie,
                            const tag_st_data_point* points, uint32_t count) = 0;
    virtual void OnAdminUnBind(uint64_t din, uint32_t type, const bi_str_utf8* message) = 0;
    virtual void OnTransferProgress(uint64_t sessionId, uint64_t done, uint64_t total) = 0;
    virtual void OnTransferComplete(uint64_t sessionId, uint32_t result) = 0;
    virtual void OnFileInCome(uint64_t sessionId, const tag_st_sender_info* sender) = 0;
    // The error comes first here, while OnTransferComplete puts its result last. Error and cookie
    // are both 32-bit words, so swapping them compiles without a complaint.
    virtual void OnSendCCDataPointAskAckResult(uint32_t error, uint64_t peer, uint32_t cookie) = 0;
    virtual void OnPrintJobNotify(uint32_t eventType, bi_str_utf8 jobId, uint64_t din,
                                  uint32_t eventValue) = 0;
    virtual void OnMiniFileTransferProgress(uint64_t cookie, uint64_t done, uint64_t total) = 0;
    // fileKey has its length beside it, but fileKey2 has none, so a reader can find the end of
    // fileKey2 only from its content.
    virtual void OnMiniFileTransferComplete(uint64_t cookie, uint32_t error, const char* fileKey,
                                            uint32_t fileKeyLen, const char* fileKey2) = 0;
};

// The number at the end of a method's name is its place in this list, counting from 1 after the
// destructor: NotifyReserved5 is fifth and OnDeviceMgrEvent34 is thirty-fourth. A method inserted
// in the middle would break that match for all numbered ones after it.
class IIMNotify {
public:
    virtual ~IIMNotify() = default;
    virtual void OnSvrDeviceListChange() = 0;
    virtual void OnNfcDeviceListChange() = 0;
    virtual void OnDeviceOperationRst(uint64_t din, uint32_t operation, uint32_t result,
                                      uint64_t account) = 0;
    virtual void OnQueryIsDeviceHasBeenBinded(bi_str_utf8 serialNum, uint32_t result,
                                              const std::array<uint32_t, 6>& words, bi_str_utf8 name) = 0;
    virtual void NotifyReserved5(uint32_t w1, uint32_t w2, bi_str_utf8 text, tag_bi_buf buf1,
                                 tag_bi_buf buf2) = 0;
    // The word count is part of the array type, so handing these six words to the next method,
    // which takes five, fails to compile instead of reading past the end.
    virtual void NotifyReserved6(const std::array<uint32_t, 6>& words) = 0;
    virtual void NotifyReserved7(const std::array<uint32_t, 5>& words) = 0;
    virtual void OnDeviceMgrEvent8(uint32_t w1, std::string text, uint32_t w2) = 0;
    virtual void OnDeviceMgrEvent9(uint32_t w1, std::string text1, std::string text2, uint32_t w2,
                                   uint32_t w3) = 0;
    virtual void OnSetupComplete(uint64_t din, uint32_t error) = 0;
    virtual void OnDeviceList(const tag_st_nfc_device_list* list) = 0;
    virtual void OnAdminUnBind(uint64_t din, uint32_t type, const bi_str_utf8* message) = 0;
    virtual void OnUnhandledSysDevMsg(const DEVMSG::tagMsgPacket* packet) = 0;
    virtual void OnRecv(const tag_st_dp_source* source, const char* apiName, uint32_t apiNameLen,
                        const tag_st_data_point* points, uint32_t count) = 0;
    virtual void OnACKDPMsg(uint64_t sender, uint32_t senderType, uint32_t cookie,
                            const tag_st_data_point* points, uint32_t count) = 0;
    virtual void NotifyReserved16(const std::array<uint32_t, 12>& words, bi_str_utf8 text1, bi_str_utf8 text2,
                                  bi_str_utf8 text3) = 0;
    virtual void NotifyReserved17(uint32_t w1, uint32_t w2, std::array<bi_str_utf8, 5> texts) = 0;
    virtual void NotifyReserved18(const std::array<uint32_t, 4>& words) = 0;
    virtual void OnDataPointEvent19(const std::array<uint32_t, 6>& words) = 0;
    virtual void NotifyReserved20(uint32_t word) = 0;
    virtual void OnLogin(uint32_t result, const vx::strutf16* errorText) = 0;
    virtual void OnDataPointEvent22(const std::array<uint32_t, 6>& words) = 0;
    virtual void OnTransferProgress(uint64_t sessionId, uint64_t done, uint64_t total) = 0;
    virtual void OnTransferComplete(uint64_t sessionId, uint32_t result) = 0;
    virtual void OnFileInCome(uint64_t sessionId, const tag_st_sender_info* sender) = 0;
    virtual void OnSendCCDataPointAskAckResult(uint32_t error, uint64_t peer, uint32_t cookie) = 0;
    // No other method takes a listener, so replacing one also goes through this call.
    virtual void SetListener(NEXEngineEventSink* listener) = 0;
    virtual void OnMiniFileTransferProgress(uint64_t cookie, uint64_t done, uint64_t total) = 0;
    virtual void OnMiniFileTransferComplete(uint64_t cookie, uint32_t error, const char* fileKey,
                                            uint32_t fileKeyLen, const char* fileKey2) = 0;
    virtual void NotifyReserved30(uint32_t w1, uint32_t w2, uint32_t w3) = 0;
    virtual void OnPrintJobNotify(uint32_t eventType, bi_str_utf8 jobId, uint64_t din,
                                  uint32_t eventValue) = 0;
    virtual void NotifyReserved32(uint32_t word) = 0;
    virtual void OnDeviceMgrEvent33(uint32_t w1, uint32_t w2, uint32_t w3, std::string text) = 0;
    virtual void OnDeviceMgrEvent34(const std::array<uint32_t, 4>& words) = 0;
    virtual void OnFetchBinderList(const std::array<uint32_t, 7>& words) = 0;
};

// The engine's interfaces: the three API interfaces of CNEXEngine (INEXEngine, INEXEngineDataPoint,
// INEXEngineFileTransfer), the five listener interfaces on which its events reach plug-in and host
// objects, and the forwarders of the host sinks the engine's objects bind (protocol data, CS replies,
// data-point events) for the delegate template (event_delegate.h). Listener calls come on the host's
// main thread; API calls on the caller's thread.
#pragma once

#include <cstdint>
#include <tuple>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "platform/host/host_cs_service.h"
#include "platform/host/mv_data.h"
#include "platform/host/proto_data_source.h"

// Declares the binary contract between the engine and its callers and listeners, and templates
// that route listener calls to bound member functions. An event enters through a listener
// interface; where the listener is a delegate, the forwarder's override passes it to Invoke<K>,
// which calls the member bound in slot K. The trailing numbers are vtable positions, counted after
// the three methods of IUnknown, so inserting, removing or reordering a method breaks callers
// built against the old layout. For the listener interfaces declared here, K is that position
// minus 3 and must also match the signature's place in Handlers.
struct INEXEngine : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{F8B861ED-DBF8-4DFE-A4E8-C486C51CFAA0}");
    virtual HRESULT GetTinyId(uint64_t* tinyId) = 0;                            // 3
    virtual HRESULT BindDevice(uint64_t din) = 0;                               // 4
    virtual HRESULT UnBindDevice(uint64_t din) = 0;                             // 5
    virtual HRESULT SetRemark(uint64_t din, const wchar_t* remark) = 0;         // 6
    virtual HRESULT GetDeviceList(IMVArray** list) = 0;                         // 7
    virtual HRESULT GetDeviceInfo(uint64_t din, IMVData** device) = 0;          // 8
    // The two reserved methods hold positions 9 and 10, so that UpdateDeviceList stays at 11;
    // dropping one would shift each method after it.
    virtual HRESULT Reserved9(DWORD) = 0;                                       // 9
    virtual HRESULT Reserved10(DWORD) = 0;                                      // 10
    virtual HRESULT UpdateDeviceList() = 0;                                     // 11
    virtual HRESULT updateDeviceStatus() = 0;                                   // 12
    virtual HRESULT GetProductInfo(uint32_t productId, IMVData** product) = 0;  // 13
    virtual HRESULT FetchProductInfo(uint32_t productId) = 0;                   // 14
    // Always a print command (the file type in the first word, 0 included); E_INVALIDARG refused.
    virtual HRESULT SendCloudPrintCmd(uint64_t din, const wchar_t* text1, const wchar_t* text2,
                                      const wchar_t* text3, const uint32_t (&words)[9]) = 0;  // 15
};

// Has its own IID and its own vtable, so callers query for it separately and its positions start
// at 3 again.
struct INEXEngineDataPoint : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{258E5EC0-6844-4046-BE67-F8C700BF2959}");
    virtual HRESULT SendDataPoint(uint64_t din, DWORD unused, IMVArray* points, uint32_t cookie) = 0;  // 3
};

// A cookie ties the calls to the events: CancelFileTransfer and QuerySessionInfo take one, and
// each event of NEXFileTransferEvents carries one as its first argument.
struct INEXEngineFileTransfer : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{B2A292A0-FA49-43BE-BF8A-6D1EFC7DB931}");
    virtual HRESULT InitFileTransfer(const wchar_t* recvFolder, const wchar_t* thumbFolder) = 0;  // 3
    virtual HRESULT UploadFileFTN(const wchar_t* path, uint32_t word) = 0;                        // 4
    virtual HRESULT DownloadFileFTN(IMVBuffer* fileKey, uint32_t word, uint64_t* out) = 0;           // 5
    virtual HRESULT SendFileTo(uint64_t target, const wchar_t* path, const wchar_t* text, IMVBuffer* data,
                               uint64_t* out) = 0;  // 6
    // Takes a bag where SendFileTo takes a bare 64-bit target; the other parameters are the same
    // in both.
    virtual HRESULT SendFileToTarget(IMVData* inst, const wchar_t* path, const wchar_t* text, IMVBuffer* data,
                                     uint64_t* out) = 0;                                              // 7
    virtual HRESULT CancelFileTransfer(uint64_t cookie) = 0;                                       // 8
    virtual HRESULT QuerySessionInfo(uint64_t cookie, IMVData** info) = 0;                         // 9
    // The file id, the business id, the key the content is checked against (empty: none) and the
    // cookie the progress and the completion will carry (may be null).
    virtual HRESULT DownloadMiniFile(const wchar_t* fileKey, uint32_t businessId, const wchar_t* fileKey2,
                                     uint64_t* cookie) = 0;  // 10
    virtual HRESULT UploadMiniFile(const char* text1, uint32_t word1, const char* text2,
                                   uint32_t word2) = 0;  // 11
    // Queues the upload of a local file as a small file under the business id; `cookie` (may be
    // null) receives the id its progress and completion will carry, also when the queue refused it.
    virtual HRESULT UploadLocalMiniFile(const wchar_t* path, uint32_t businessId, uint64_t* cookie) = 0;  // 12
};

// The listener interfaces. Subscribers tell the methods they handle through IDispatch names.
struct NEXEngineEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{AA1A033C-9919-4C17-ABBC-B2D9D49E6835}");
    // The relay passes the core's unsigned result as a signed number, so 0xFFFFFFFF arrives as -1.
    // On 0 it asks for the device list before posting this event, and the engine's own
    // OnLoginDelivered runs after the subscribers have been called.
    virtual HRESULT OnLogin(int32_t error) = 0;  // 3
};

// The relay picks subscribers by the method name inside a call text such as
// "OnSvrDeviceListChange()", so renaming a method here means changing that text as well.
struct NEXDeviceEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{CE107A0E-B628-40AB-9D39-27522A2959CB}");
    virtual HRESULT OnSvrDeviceListChange() = 0;                                                       // 3
    virtual HRESULT OnNfcDeviceListChange() = 0;                                                       // 4
    virtual HRESULT OnDeviceOperationRst(uint64_t din, int32_t op, int32_t result, uint64_t uin) = 0;  // 5
    // The text belongs to the posted delivery and goes away with it, so a subscriber that wants to
    // keep it must copy it. When the core gives no message, it arrives as an empty string.
    virtual HRESULT OnAdminUnBind(uint64_t din, int32_t type, BSTR message) = 0;                       // 6
    virtual HRESULT OnPrintJobNotify(int32_t type, BSTR jobId, uint64_t din, int32_t value) = 0;       // 7
};

struct NEXDataPointEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{C0D3029F-DDF0-4190-A90D-CB2C3588778B}");
    // Posted only when the core gave a source and at least one point. In each point's bag an empty
    // buffer is left out, so a missing key such as bufErrMsg stands for no bytes. A point whose
    // bag could not be created is skipped, so the array can be shorter than the core's count.
    virtual HRESULT OnRecv(IMVData* inst, BSTR apiName, IMVArray* points) = 0;                        // 3
    virtual HRESULT OnACKDPMsg(uint64_t from, uint32_t kind, uint32_t cookie, IMVArray* points) = 0;  // 4
};

struct NEXFileTransferEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{972B647C-324E-4960-AC40-7B0737FC6DF0}");
    virtual HRESULT OnTransferProgress(uint64_t cookie, uint64_t progress, uint64_t max) = 0;             // 3
    // The bag is filled from the cookie when the core reports the end, before the delivery is
    // posted, so it shows the transfer as it was then and not when the subscriber runs.
    virtual HRESULT OnTransferComplete(uint64_t cookie, int32_t error, IMVData* info) = 0;                // 4
    // The bag carries u64TargetId, dwAppPid, dwInstId, dwOpenAppId, dwPlatform, dwProductId,
    // dwSSOBid and bufGuid, the same keys that ReadInstBag turns back into a sender record.
    virtual HRESULT OnFileInCome(uint64_t cookie, IMVData* inst) = 0;                                     // 5
    virtual HRESULT OnMiniFileTransferProgress(uint64_t cookie, uint64_t progress, uint64_t max) = 0;     // 6
    // The key is the core's text unless the engine's PlaceMiniFile returns true; then it is the
    // path that call gave. The replacement happens on the main loop before the first subscriber is
    // called, so all of them get the same value.
    virtual HRESULT OnMiniFileTransferComplete(uint64_t cookie, int32_t error, BSTR key, BSTR key2) = 0;  // 7
};

struct NEXPushEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{E42F1C59-940D-4FF6-B178-92330C3DB684}");
    // Takes a single point as a bag, where NEXDataPointEvents::OnRecv takes an array of them; the
    // same holds for OnAckDataPoint beside OnACKDPMsg.
    virtual HRESULT OnRecvDataPoint(IMVData* inst, BSTR apiName, IMVData* point) = 0;                   // 3
    virtual HRESULT OnAckDataPoint(uint64_t from, uint32_t kind, uint32_t cookie, IMVData* point) = 0;  // 4
    virtual HRESULT OnPushMsg(uint64_t din, IMVArray* notifies) = 0;                                    // 5
    // The error comes first here and the cookie last, unlike the file transfer events, which start
    // with the cookie.
    virtual HRESULT OnSendCCDataPointAskAckResult(int32_t error, uint64_t to, uint32_t cookie) = 0;     // 6
};

namespace plugin {

// Impl is the delegate that derives from this template, which is what makes the static_cast to it
// valid. The delegate reads Interface to answer queries for the sink's IID, and Handlers to make
// one binder slot for each signature.
template <class Impl>
struct SysProtoDataForwarder : SysProtoDataEvent {
    using Interface = SysProtoDataEvent;
    using Handlers = std::tuple<HRESULT(uint16_t, uint32_t, IMVData*, IMVData*)>;
    HRESULT OnSysProtoDataCome(uint16_t wType, uint32_t dwSubType, IMVData* head, IMVData* body) override {
        return static_cast<Impl*>(this)->template Invoke<0>(wType, dwSubType, head, body);
    }
};

// Replies are operation 0 and timeouts operation 1. An owner that binds only the first answers a
// timeout with E_NOTIMPL while it is attached and alive.
template <class Impl>
struct HostCSSinkForwarder : IHostCSSink {
    using Interface = IHostCSSink;
    using Handlers = std::tuple<HRESULT(IMVData*, IMVData*), HRESULT(IMVData*)>;
    HRESULT OnReply(IMVData* reply, IMVData* request) override {
        return static_cast<Impl*>(this)->template Invoke<0>(reply, request);
    }
    HRESULT OnTimeOut(IMVData* request) override {
        return static_cast<Impl*>(this)->template Invoke<1>(request);
    }
};

// The bound member must have exactly the parameter types listed in Handlers, since the binder
// stores a member pointer of that signature; another type fails to compile at Bind.
template <class Impl>
struct DataPointEventsForwarder : NEXDataPointEvents {
    using Interface = NEXDataPointEvents;
    using Handlers =
        std::tuple<HRESULT(IMVData*, BSTR, IMVArray*), HRESULT(uint64_t, uint32_t, uint32_t, IMVArray*)>;
    HRESULT OnRecv(IMVData* inst, BSTR apiName, IMVArray* points) override {
        return static_cast<Impl*>(this)->template Invoke<0>(inst, apiName, points);
    }
    HRESULT OnACKDPMsg(uint64_t from, uint32_t kind, uint32_t cookie, IMVArray* points) override {
        return static_cast<Impl*>(this)->template Invoke<1>(from, kind, cookie, points);
    }
};

template <class Impl>
struct FileTransferEventsForwarder : NEXFileTransferEvents {
    using Interface = NEXFileTransferEvents;
    using Handlers = std::tuple<HRESULT(uint64_t, uint64_t, uint64_t), HRESULT(uint64_t, int32_t, IMVData*),
                                HRESULT(uint64_t, IMVData*), HRESULT(uint64_t, uint64_t, uint64_t),
                                HRESULT(uint64_t, int32_t, BSTR, BSTR)>;
    HRESULT OnTransferProgress(uint64_t cookie, uint64_t progress, uint64_t max) override {
        return Self()->template Invoke<0>(cookie, progress, max);
    }
    HRESULT OnTransferComplete(uint64_t cookie, int32_t error, IMVData* info) override {
        return Self()->template Invoke<1>(cookie, error, info);
    }
    HRESULT OnFileInCome(uint64_t cookie, IMVData* inst) override { return Self()->template Invoke<2>(cookie, inst); }
    // Operations 0 and 3 have the same signature, three uint64_t, so the compiler would not notice
    // if their indexes were swapped, and progress of one kind would reach the handler of the
    // other.
    HRESULT OnMiniFileTransferProgress(uint64_t cookie, uint64_t progress, uint64_t max) override {
        return Self()->template Invoke<3>(cookie, progress, max);
    }
    HRESULT OnMiniFileTransferComplete(uint64_t cookie, int32_t error, BSTR key, BSTR key2) override {
        return Self()->template Invoke<4>(cookie, error, key, key2);
    }

private:
    // The cast is compiled only when a member that uses it is instantiated, by which time Impl is
    // a complete type.
    Impl* Self() { return static_cast<Impl*>(this); }
};

}  // namespace plugin

namespace plugin {

// The first two signatures differ from those of DataPointEventsForwarder only in the last
// argument, a bag in place of an array, so a handler written for one cannot be bound to the other.
template <class Impl>
struct PushEventsForwarder : NEXPushEvents {
    using Interface = NEXPushEvents;
    using Handlers = std::tuple<HRESULT(IMVData*, BSTR, IMVData*), HRESULT(uint64_t, uint32_t, uint32_t, IMVData*),
                                HRESULT(uint64_t, IMVArray*), HRESULT(int32_t, uint64_t, uint32_t)>;
    HRESULT OnRecvDataPoint(IMVData* inst, BSTR apiName, IMVData* point) override {
        return Self()->template Invoke<0>(inst, apiName, point);
    }
    HRESULT OnAckDataPoint(uint64_t from, uint32_t kind, uint32_t cookie, IMVData* point) override {
        return Self()->template Invoke<1>(from, kind, cookie, point);
    }
    HRESULT OnPushMsg(uint64_t din, IMVArray* notifies) override { return Self()->template Invoke<2>(din, notifies); }
    HRESULT OnSendCCDataPointAskAckResult(int32_t error, uint64_t to, uint32_t cookie) override {
        return Self()->template Invoke<3>(error, to, cookie);
    }

private:
    Impl* Self() { return static_cast<Impl*>(this); }
};

// Even a single operation is listed in a tuple, because the delegate derives its slots from a
// std::tuple of signatures; the owner binds it as operation 0.
template <class Impl>
struct EngineEventsForwarder : NEXEngineEvents {
    using Interface = NEXEngineEvents;
    using Handlers = std::tuple<HRESULT(int32_t)>;
    HRESULT OnLogin(int32_t error) override { return static_cast<Impl*>(this)->template Invoke<0>(error); }
};

}  // namespace plugin

// CNEXEngine: the plug-in's bridge to the device service core. Init starts the core with the
// plug-in's app-data folder, prepares the file transfer, installs the CS request sender, logs in
// with the host's signed-in account and loads the stored data on the logic thread; a failed login
// is retried after 10 s, 60 s, 300 s, 1800 s and 3600 s (timer 10001). The engine relays the host's
// protocol-data pushes into the core and serves the device, product, data-point and file API.
// Its fields are touched on the host's main thread only (Init, Uninit, timers, protocol data, the
// relogin step); the API is called on the caller's thread and goes straight to the core.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/host/plugin_context.h"
#include "plugin/engine_interfaces.h"
#include "plugin/event_delegate.h"
#include "plugin/event_interfaces.h"
#include "plugin/weak_ref.h"

struct tag_st_sender_info;

namespace plugin {

class CNEXCSRequestSender;
class CNEXEngine;

// One delivery of a core event, run on the main thread by the engine it was posted to.
using EngineDelivery = std::function<void(CNEXEngine&)>;

// What UpdateDeviceList does: logs and asks the core for the device list. Any thread.
void RequestDeviceList();
// The transfer bag of a file-transfer session ("strFilePath", "bufFileKey", "strBussinessName",
// "nTransferType", "u64FileSize", "bufWithFile"), for QuerySessionInfo and OnTransferComplete.
// Any thread.
HRESULT FillTransferInfo(uint64_t cookie, IMVData* bag);
// The instance bag's "u64TargetId", "dwAppPid", "dwInstId", "dwOpenAppId", "dwPlatform",
// "dwProductId", "dwSSOBid" and "bufGuid" into the record SendFileToTarget hands the core; a key the
// bag lacks leaves its field as it was.
void ReadInstBag(IMVData* bag, tag_st_sender_info* out);
// The sequence SendDataPoint gives a data point that has none: "<property>_<tinyID>_<32 hex digits
// of the MD5 of the local time text and the tinyID>".
std::string MakeDataPointSequence(uint32_t propertyId, uint64_t tinyId);
// The real folder the engine receives files into (small-file and file-server downloads, and their
// thumbnails beneath it). Any thread.
std::wstring EngineReceiveFolder();

class CNEXEngine : public INEXEngine,
                   public com::DispatchImpl<IPluginObject>,
                   public INEXEngineDataPoint,
                   public INEXEngineFileTransfer,
                   public IProvideClassInfo,
                   public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{7D35ACE4-BB82-4614-812E-62A65FA3ADAD}");
    static constexpr uint32_t kReloginTimerId = 10001;
    static constexpr uint32_t kReloginScheduleMs[] = {10000, 60000, 300000, 1800000, 3600000};

    CNEXEngine();
    ~CNEXEngine() override;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    // IPluginObject
    HRESULT Init() override;
    HRESULT Uninit() override;
    HRESULT GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) override;

    // INEXEngine
    HRESULT GetTinyId(uint64_t* tinyId) override;
    HRESULT BindDevice(uint64_t din) override;
    HRESULT UnBindDevice(uint64_t din) override;
    HRESULT SetRemark(uint64_t din, const wchar_t* remark) override;
    HRESULT GetDeviceList(IMVArray** list) override;
    HRESULT GetDeviceInfo(uint64_t din, IMVData** device) override;
    HRESULT Reserved9(DWORD) override { return S_OK; }
    HRESULT Reserved10(DWORD) override { return S_OK; }
    HRESULT UpdateDeviceList() override;
    HRESULT updateDeviceStatus() override;
    HRESULT GetProductInfo(uint32_t productId, IMVData** product) override;
    HRESULT FetchProductInfo(uint32_t productId) override;
    HRESULT SendCloudPrintCmd(uint64_t din, const wchar_t* text1, const wchar_t* text2, const wchar_t* text3,
                              const uint32_t (&words)[9]) override;

    // INEXEngineDataPoint
    HRESULT SendDataPoint(uint64_t din, DWORD unused, IMVArray* points, uint32_t cookie) override;

    // INEXEngineFileTransfer
    HRESULT InitFileTransfer(const wchar_t* recvFolder, const wchar_t* thumbFolder) override;
    HRESULT UploadFileFTN(const wchar_t* path, uint32_t word) override;
    HRESULT DownloadFileFTN(IMVBuffer* fileKey, uint32_t word, uint64_t* out) override;
    HRESULT SendFileTo(uint64_t target, const wchar_t* path, const wchar_t* text, IMVBuffer* data,
                       uint64_t* out) override;
    HRESULT SendFileToTarget(IMVData* inst, const wchar_t* path, const wchar_t* text, IMVBuffer* data,
                             uint64_t* out) override;
    HRESULT CancelFileTransfer(uint64_t cookie) override;
    HRESULT QuerySessionInfo(uint64_t cookie, IMVData** info) override;
    HRESULT DownloadMiniFile(const wchar_t* fileKey, uint32_t businessId, const wchar_t* fileKey2,
                             uint64_t* cookie) override;
    HRESULT UploadMiniFile(const char* text1, uint32_t word1, const char* text2, uint32_t word2) override;
    HRESULT UploadLocalMiniFile(const wchar_t* path, uint32_t businessId, uint64_t* cookie) override;

    // IProvideClassInfo: no type library describes the class.
    HRESULT GetClassInfo(ITypeInfo** info) override;

    void Login(uint64_t uin);
    HRESULT OnTimer(uint32_t id);
    HRESULT OnSysProtoDataCome(uint16_t wType, uint32_t dwSubType, IMVData* head, IMVData* body);
    void LoadLocalInfoTask(uint64_t uin);
    // The relogin step, after the listeners heard OnLogin (main thread); none for an engine they
    // shut down.
    void OnLoginDelivered(int32_t error);
    // Main thread: the event sink's posted deliveries run here.
    void RunDelivery(const EngineDelivery& delivery) { delivery(*this); }
    // The end of a small-file download: one this engine asked for moves from where the core saved it
    // (`path`) to the name DownloadMiniFile chose, and `path` becomes that name; a move that fails
    // turns `error` into a write failure. False for a cookie this engine did not ask for. Any thread.
    bool PlaceMiniFile(uint64_t cookie, int32_t& error, std::string& path);

private:
    EventDelegateHolder<CNEXEngine, SysProtoDataForwarder> m_protoDataSink{this};
    WeakRefOwner<CNEXEngine> m_weak{this};
    EventDelegateHolder<CNEXEngine, TimerForwarder> m_timerSink{this};
    CNEXCSRequestSender* m_pCSSender = nullptr;
    int32_t m_nReloginIndex = 0;
    bool m_bReloginTimerSet = false;
    std::string m_strRecvFolder;  // real path with a trailing "/", set by Init
    // Small-file downloads under way: cookie to the path they end at. Written by DownloadMiniFile,
    // taken by the completion, which may come on the core's thread when the host has no loops.
    std::mutex m_miniFileLock;
    std::map<uint64_t, std::string> m_mapMiniFileTargets;
};

}  // namespace plugin

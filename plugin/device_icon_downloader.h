// Device icons: CNEXDeviceIconDownloader fetches product icons with the host's download object, one
// download at a time in order of asking, into the cache folder "UserDataRoot:SmartDeviceIcon\" under
// the lower-case hex MD5 of the URL's UTF-16LE text, and tells each asker's listener. A URL is
// fetched at most once a run while its file exists; the first ask of a run goes to the server,
// conditionally (If-Modified-Since, from the server's Last-Modified kept in NEXConfig under the URL)
// when a cached file exists. The server's picture is outside data: the cache takes it only when it
// is at most 1 MiB and decodes as a picture of at most 512 pixels a side, and writes it through a
// temporary file and a rename; any failure reports -1, keeps the cached file and its stored time.
// Reached as the host service {CE6E1DC1}; GetDeviceIconPath gives the picture to show for a device.
// Main thread only (checked), its download reports included.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/mv_http_download.h"
#include "platform/host/plugin_context.h"
#include "plugin/event_delegate.h"
#include "plugin/event_interfaces.h"

struct IDeviceIconDownloader : IDispatch {
    static constexpr GUID kIid = com::MakeGuid("{CE6E1DC1-84D0-4A89-B7BA-F2EBBFD02897}");
    // E_FAIL for an empty URL. S_OK otherwise, with `path` set only when the icon is already here;
    // else the listener (if any) hears of it later.
    virtual HRESULT GetIconPath(const wchar_t* url, IUnknown* user, IDeviceIconListener* listener,
                                BSTR* path) = 0;  // 7
};

namespace plugin {

class CNEXDeviceIconDownloader : public com::DispatchImpl<IDeviceIconDownloader>,
                                 public com::DispatchImpl<IPluginObject>,
                                 public IProvideClassInfo,
                                 public CMVHttpDownloadSink,
                                 public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{8A434A4A-A016-490F-9F32-F4ECDAE25536}");
    static constexpr uint64_t kMaxIconBytes = 1 << 20;
    static constexpr uint32_t kMaxIconSide = 512;

    CNEXDeviceIconDownloader();
    ~CNEXDeviceIconDownloader() override;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT GetIconPath(const wchar_t* url, IUnknown* user, IDeviceIconListener* listener, BSTR* path) override;
    HRESULT Init() override { return S_OK; }
    HRESULT Uninit() override { return S_OK; }
    HRESULT GetEventSink(REFIID, DWORD, DWORD, IUnknown** sink) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;
    void OnDownloadComplete(CMVHttpDownload* download, int32_t result) override;

    HRESULT OnScheduled(uint32_t param);

    // The cache file of a URL, a host path.
    static std::wstring CacheFileOf(const std::wstring& url);

private:
    struct Record {
        std::wstring url, localPath, fileName;
        CComPtr<IUnknown> user;
        CComPtr<IDeviceIconListener> listener;
    };
    void ScheduleNext();
    HRESULT StartNextDownload();
    // Takes the downloaded file into the cache; false when it is unusable or cannot be written.
    bool KeepDownloadedFile(const Record& record);
    void Notify(int32_t code, const Record& record);

    std::unique_ptr<CMVHttpDownload> m_pDownload;
    std::vector<Record> m_vecQueue;  // the first one is being downloaded
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> m_mapDone;
    bool m_bScheduled = false;
    EventDelegateHolder<CNEXDeviceIconDownloader, AsyncCallbackForwarder> m_scheduled{this};
};

// The picture to show for a device: the listed device's icon (else its default), an icon the
// downloader already has for an unlisted device the engine knows, else the skin's "Default40.png".
std::wstring GetDeviceIconPath(uint64_t din);

}  // namespace plugin

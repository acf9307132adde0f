/*
 * Turns icon URLs into local picture files through a queue that one reused download object works
 * off. GetIconPath answers from m_mapDone or queues a record and schedules a callback; OnScheduled
 * starts the front record, and OnDownloadComplete removes it, files the result and tells the
 * listener. Notify then schedules the next round, so the queue moves on after success and failure
 * alike. The front record must stay in place while its download runs, because the completion
 * report is matched to it by position only.
 */
#include "plugin/device_icon_downloader.h"

#include <algorithm>
#include <cwctype>

#include "platform/base/log.h"
#include "platform/host/host_encode.h"
#include "platform/host/host_files.h"
#include "platform/host/image_probe.h"
#include "platform/host/mv_timer.h"
#include "plugin/device_list_provider.h"
#include "plugin/engine_interfaces.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/nex_config.h"
#include "plugin/plugin_helpers.h"

namespace plugin {
namespace {

constexpr const char* kTag = "CNEXDeviceIconDownloader";
constexpr const wchar_t kCacheFolder[] = L"UserDataRoot:SmartDeviceIcon\\";

// The backward search stops at begin, so text of blanks only gives an empty string instead of
// crossed iterators; L" a b " gives L"a b".
std::wstring Trimmed(const std::wstring& text) {
    const auto blank = [](wchar_t c) { return std::iswspace(c) != 0; };
    const auto begin = std::find_if_not(text.begin(), text.end(), blank);
    const auto end = std::find_if_not(text.rbegin(), std::wstring::const_reverse_iterator(begin), blank).base();
    return std::wstring(begin, end);
}

}  // namespace

CNEXDeviceIconDownloader::CNEXDeviceIconDownloader() { m_scheduled->Bind<0>(&CNEXDeviceIconDownloader::OnScheduled); }

CNEXDeviceIconDownloader::~CNEXDeviceIconDownloader() {
    // The handlers and the pending callback go first, so no scheduled round can start a download
    // on a half-destroyed object.
    m_scheduled->ReleaseHandlers();
    MVTimer::EraseAsyncCallback(m_scheduled.Sink(), 0);
    // Out of the member first: its destruction cancels what runs, and no report reaches us.
    std::unique_ptr<CMVHttpDownload> download = std::move(m_pDownload);
    download.reset();
    m_mapDone.clear();
    m_vecQueue.clear();  // dropped without a listener call
}

// Both dispatch bases bring their own IUnknown and IDispatch, so one branch is fixed for them: COM
// identity needs the same IUnknown pointer on every query. No reference is added here.
void* CNEXDeviceIconDownloader::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == IID_OF(IDeviceIconDownloader) || iid == IID_OF(IDispatch)) {
        return static_cast<IDeviceIconDownloader*>(this);
    }
    if (iid == IPluginObject::kIid || iid == IPluginObject::kIid2) return static_cast<IPluginObject*>(this);
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT CNEXDeviceIconDownloader::GetEventSink(REFIID, DWORD, DWORD, IUnknown** sink) {
    if (!sink) return E_POINTER;
    *sink = nullptr;
    return E_NOINTERFACE;
}

HRESULT CNEXDeviceIconDownloader::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

std::wstring CNEXDeviceIconDownloader::CacheFileOf(const std::wstring& url) {
    const std::string bytes = Util::Convert::ToUtf16LE(url);
    uint8_t digest[16];
    Md5HashBuffer(bytes.data(), bytes.size(), digest);
    return Util::FS::CombinePath(kCacheFolder, Util::Encode::EncodeHash(digest, sizeof digest));
}

HRESULT CNEXDeviceIconDownloader::GetIconPath(const wchar_t* url, IUnknown* user, IDeviceIconListener* listener,
                                              BSTR* path) {
    CheckOnMainThread(kTag, "GetIconPath");
    if (!url || !*url) return E_FAIL;
    // The key is the URL as given, untrimmed; queue, finished map, cache name and stored time all
    // use this form, and only the request itself is trimmed.
    const std::wstring key = url;
    if (auto done = m_mapDone.find(key); done != m_mapDone.end()) {
        if (FS::IsFileExist(done->second.second)) {
            if (path) {
                // The old value is freed first, so *path must come in as null or as a BSTR the
                // caller owns.
                SysFreeString(*path);
                *path = SysAllocString(done->second.second.c_str());
            }
            return S_OK;
        }
        m_mapDone.erase(done);  // deleted behind our back: fetched again, unconditionally
    }
    if (std::any_of(m_vecQueue.begin(), m_vecQueue.end(), [&](const Record& r) { return r.url == key; })) {
        return S_OK;  // the first asker hears of it
    }
    const std::wstring localPath = CacheFileOf(key);
    // The file name is what follows the last backslash; without one, npos + 1 wraps to 0 and the
    // whole path is taken.
    m_vecQueue.push_back(Record{key, localPath, localPath.substr(localPath.rfind(L'\\') + 1), user, listener});
    ScheduleNext();
    return S_OK;
}

void CNEXDeviceIconDownloader::ScheduleNext() {
    if (m_bScheduled) return;
    // The flag is set only when the callback was accepted, so after a failure the next call tries
    // again.
    m_bScheduled = SUCCEEDED(MVTimer::SetAsyncCallback(m_scheduled.Sink(), 0));
}

HRESULT CNEXDeviceIconDownloader::OnScheduled(uint32_t) {
    CheckOnMainThread(kTag, "OnScheduled");
    // Cleared before the loop, so a failed start inside it can schedule a new round through
    // Notify.
    m_bScheduled = false;
    // Ends when the queue is empty, a download is running or a start failed; a started download
    // that still runs makes the next pass return E_FAIL.
    while (StartNextDownload() == S_OK) {
    }
    return S_OK;
}

HRESULT CNEXDeviceIconDownloader::StartNextDownload() {
    if (m_vecQueue.empty() || (m_pDownload && m_pDownload->IsRunning())) return E_FAIL;
    // A copy, since a failed start below erases the front record while this one is still in use.
    const Record record = m_vecQueue.front();
    if (!m_pDownload) {
        m_pDownload = std::make_unique<CMVHttpDownload>();
        m_pDownload->SetUIInterface(this);
    }
    // The download object is reused, so headers of the previous request must not go along with
    // this one.
    m_pDownload->ClearRequestHeader();
    SYSTEMTIME since{};
    bool conditional = false;
    if (FS::IsFileExist(record.localPath)) {
        // A stored time of 0 is no time: the cached file came without one.
        const int32_t seconds = NEXConfig().GetInt(Util::Convert::Utf8FromWS(record.url).c_str(), 0);
        conditional = seconds > 0;
        CMVTime(seconds).GetAsSystemTime(since);
    }
    if (m_pDownload->Download(Trimmed(record.url).c_str(), conditional ? &since : nullptr, nullptr, 0, nullptr)) {
        return S_OK;
    }
    // A start that fails takes the normal completion path: the record leaves the queue, its
    // listener gets -1 and the next round is scheduled instead of run in this call.
    OnDownloadComplete(m_pDownload.get(), kMVDownloadFailed);
    return E_FAIL;
}

bool CNEXDeviceIconDownloader::KeepDownloadedFile(const Record& record) {
    if (!Util::Image::KeepDownloadedPicture(m_pDownload->GetDownloadedFilePath(), kCacheFolder, record.localPath,
                                            kMaxIconBytes, kMaxIconSide)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "the icon of %ls is not kept; the cached one stays", record.url.c_str());
        return false;
    }
    const int64_t modified = m_pDownload->GetLastModifyTime().GetTime();
    // The setting is a 32-bit integer and 0 means no time, so only 1 to INT32_MAX is stored.
    if (modified > 0 && modified <= INT32_MAX) {
        NEXConfig().SetInt(Util::Convert::Utf8FromWS(record.url).c_str(), static_cast<int32_t>(modified));
    }
    return true;
}

void CNEXDeviceIconDownloader::OnDownloadComplete(CMVHttpDownload*, int32_t result) {
    CheckOnMainThread(kTag, "OnDownloadComplete");
    if (m_vecQueue.empty()) return;
    const Record record = m_vecQueue.front();
    // Removed before the listener is called; otherwise a listener asking again after a failure
    // would be taken for a duplicate and dropped.
    m_vecQueue.erase(m_vecQueue.begin());
    if (result == kMVDownloadOk && !KeepDownloadedFile(record)) result = kMVDownloadFailed;
    // Not modified counts as success: the cached file is still current and no new file is taken
    // over.
    if (result != kMVDownloadOk && result != kMVDownloadNotModified) {
        Notify(-1, record);
        return;
    }
    // Done before the listener hears, so a listener asking again gets the path at once.
    m_mapDone[record.url] = {record.url, record.localPath};
    Notify(0, record);
}

void CNEXDeviceIconDownloader::Notify(int32_t code, const Record& record) {
    if (record.listener) {
        // The path is passed with failures too, when no file need exist there, so listeners must
        // look at the code first.
        CMVBSTR url(record.url.c_str()), path(record.localPath.c_str());
        record.listener->OnIconDownloaded(code, url, path, record.user);
    }
    ScheduleNext();
}

std::wstring GetDeviceIconPath(uint64_t din) {
    CheckOnMainThread(kTag, "GetDeviceIconPath");
    std::wstring result;
    DeviceItemPtr item;
    if (GetDeviceItem(din, item) && item) {
        result = item->GetIconPath();
    } else {
        CComPtr<INEXEngine> engine;
        CComPtr<IMVData> device;
        uint32_t productId = 0;
        if (GetNEXEngine(engine) && engine && SUCCEEDED(engine->GetDeviceInfo(din, &device)) && device)
            device->GetDWord("dwPruductId", &productId);
        const std::wstring url = productId ? BuildProductIconUrl(productId) : std::wstring();
        CComPtr<IDeviceIconDownloader> icons;
        CMVBSTR path;
        // Asked without a listener: an icon not yet here is queued and this call falls back to the
        // default picture; a later call can find it.
        if (!url.empty() && GetDeviceIconService(icons) && icons &&
            SUCCEEDED(icons->GetIconPath(url.c_str(), nullptr, nullptr, &path))) {
            result = path.str();
        }
    }
    return result.empty() ? MakeResPath() + L"Default40.png" : result;
}

}  // namespace plugin

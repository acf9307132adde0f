/*
 * Answers picture requests from disk where it can and otherwise queues the URL for a single shared
 * download object. GetImage, StartNext and OnDownloadComplete form the cycle: a request starts the
 * front URL, its completion stores the file and answers the waiting sinks, and then the next URL
 * starts. The queue and the waiting lists have no lock, which is why the entry points check the
 * thread.
 */
#include "platform/host/image_cache.h"

#include <cassert>

#include "platform/base/log.h"
#include "platform/host/host_encode.h"
#include "platform/host/host_files.h"
#include "platform/host/image_probe.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_string.h"

namespace host {
namespace {

constexpr const char* kTag = "ImageCache";
constexpr wchar_t kFolder[] = L"UserDataRoot:ImageCache\\";

void CheckOnMain(const char* where) {
    Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
    // With no main loop the check passes. Where asserts are disabled, a wrong thread is only
    // logged.
    if (loop && !loop->BelongsToCurrentThread()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "%s called off the main loop", where);
        assert(!"ImageCache off the main loop");
    }
}

bool IsFetched(const std::wstring& url) { return url.starts_with(L"http://") || url.starts_with(L"https://"); }

}  // namespace

ImageCache::ImageCache() = default;

ImageCache::~ImageCache() = default;

std::wstring ImageCache::CachePath(const std::wstring& url) {
    const std::string bytes = Util::Convert::Utf8FromWS(url);
    uint8_t digest[16];
    // Naming the file by a digest keeps the URL's own slashes and length out of the path.
    Md5HashBuffer(bytes.data(), bytes.size(), digest);
    return kFolder + Util::Encode::EncodeHash(digest, sizeof digest) + L".png";
}

HRESULT ImageCache::GetImage(const wchar_t* url, uint32_t, IImageCacheSink* sink, BSTR* path) {
    CheckOnMain("GetImage");
    if (!path) return E_POINTER;
    *path = nullptr;
    const std::wstring wanted = url ? url : L"";
    if (!IsFetched(wanted)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "an image that is not on http or https is not fetched");
        return E_INVALIDARG;
    }
    const std::wstring cached = CachePath(wanted);
    if (FS::IsFileExist(cached)) {
        *path = SysAllocString(cached.c_str());
        return S_OK;
    }
    auto& sinks = m_waiting[wanted];
    if (sinks.empty()) m_queue.push_back(wanted);
    if (sink) sinks.emplace_back(sink);
    // This can complete the request at once and erase its m_waiting entry, so `sinks` must not be
    // used afterwards.
    StartNext();
    return S_FALSE;
}

void ImageCache::StartNext() {
    while (!m_queue.empty() && !(m_pDownload && m_pDownload->IsRunning())) {
        if (!m_pDownload) {
            m_pDownload = std::make_unique<CMVHttpDownload>();
            m_pDownload->SetUIInterface(this);
        }
        if (m_pDownload->Download(m_queue.front().c_str(), nullptr, nullptr, 0, nullptr)) return;
        // A download that will not start is completed as failed. That removes the front URL, so
        // the loop moves on instead of retrying it.
        OnDownloadComplete(m_pDownload.get(), kMVDownloadFailed);
    }
}

bool ImageCache::Keep(const std::wstring& url) {
    return Util::Image::KeepDownloadedPicture(m_pDownload->GetDownloadedFilePath(), kFolder, CachePath(url),
                                              kMaxImageBytes, kMaxImageSide);
}

void ImageCache::OnDownloadComplete(CMVHttpDownload*, int32_t result) {
    CheckOnMain("OnDownloadComplete");
    if (m_queue.empty()) return;
    const std::wstring url = m_queue.front();
    m_queue.erase(m_queue.begin());
    // Keep reads the download object's current file, so it must run before StartNext reuses that
    // object.
    const bool kept = result == kMVDownloadOk && Keep(url);
    if (!kept) vxsyslog(VXLOG_WARNING, kTag, __LINE__, "an image was not cached (download result %d)", result);
    // The sinks are moved out and the entry erased before any is called, since a sink may call
    // GetImage again and change m_waiting.
    const std::vector<CComPtr<IImageCacheSink>> sinks = std::move(m_waiting[url]);
    m_waiting.erase(url);
    const std::wstring path = kept ? CachePath(url) : L"";
    for (const CComPtr<IImageCacheSink>& sink : sinks) sink->OnImageCached(kept ? 0 : -1, 0, path.c_str());
    StartNext();
}

void ImageCache::Shutdown() {
    CheckOnMain("Shutdown");
    // StartNext creates a download object on demand, so a GetImage after this would start
    // downloading again.
    m_pDownload.reset();
    m_queue.clear();
    m_waiting.clear();
}

}  // namespace host

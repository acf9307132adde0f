// The host's image cache {712DC869}: pictures named by URL, kept as files under
// "UserDataRoot:ImageCache\". A lookup answers the cached file at once; otherwise it downloads the
// picture (one download at a time, over the host's download object) and later tells every sink
// that asked for that URL. A picture comes from outside, so it is kept only when it is at most
// 1 MiB and decodes as a picture of at most 512 pixels a side, as the device icons are; only http
// and https URLs are fetched. Main loop only (checked); answers come on the main loop.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/mv_http_download.h"

struct IImageCacheSink : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{0F4D3A8E-6B21-4C59-A7E3-5D18C2B94F60}");
    // `error` 0 with the cached file's host path, else nonzero with an empty path.
    virtual HRESULT OnImageCached(int32_t error, uint32_t reserved, const wchar_t* path) = 0;  // 3
};

struct IImageCacheService : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{712DC869-E683-4215-849D-04249A99FBE2}");
    // S_OK with the cached file's path; S_FALSE (empty path) when the sink will hear later;
    // E_INVALIDARG (empty path, no answer later) for a URL that is not fetched.
    virtual HRESULT GetImage(const wchar_t* url, uint32_t flag, IImageCacheSink* sink, BSTR* path) = 0;  // 3
};

namespace host {

class ImageCache final : public com::HostObject<IImageCacheService>, private CMVHttpDownloadSink {
public:
    static constexpr uint64_t kMaxImageBytes = 1 << 20;
    static constexpr uint32_t kMaxImageSide = 512;

    ImageCache();
    ~ImageCache() override;

    HRESULT GetImage(const wchar_t* url, uint32_t flag, IImageCacheSink* sink, BSTR* path) override;
    // Ends the download and drops the waiting sinks unanswered; before the main loop goes.
    void Shutdown();

    // Where the picture of `url` is kept.
    static std::wstring CachePath(const std::wstring& url);

private:
    void StartNext();
    void OnDownloadComplete(CMVHttpDownload* download, int32_t result) override;
    bool Keep(const std::wstring& url);

    std::unique_ptr<CMVHttpDownload> m_pDownload;
    std::vector<std::wstring> m_queue;  // URLs in the order first asked; the front one downloads
    std::map<std::wstring, std::vector<CComPtr<IImageCacheSink>>> m_waiting;
};

}  // namespace host

// The download event of device message media, raised by the media downloader on its host event
// source to whoever shows the messages (the message page forwards it to the bubbles). The message
// bag is the one the download was asked for (null when the downloader knows none for the cookie).
// Raised on the host's main thread.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/host/mv_data.h"

namespace devicewnd {

struct IMediaDownloadEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{0E909208-469D-4F2E-9A1A-845E6A27D5BF}");
    // The start of a download; the downloader does not raise it.
    virtual HRESULT OnDownloadStart() = 0;  // 3
    // `progress` holds "progress" (double, 0 to 1).
    virtual HRESULT OnDownloadProgress(IMVData* progress, IMVData* msg, uint64_t cookie) = 0;  // 4
    // `result` holds "result" (u32: 0 success, 1 failure) and, on success, "filepath".
    virtual HRESULT OnDownloadComplete(IMVData* result, IMVData* msg, uint64_t cookie) = 0;  // 5
};

}  // namespace devicewnd

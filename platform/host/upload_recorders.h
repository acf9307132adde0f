// The host's upload features as the plug-in hands files to them, kept as recorders: the listeners
// of the upload event source {20DA1FC1} (files for the cloud drive, through UploadFile) and the
// photo upload service {C5089982} (pictures for the social space). What the host would do with the
// files lies outside this system. Calls on the main thread; Heard may be read anywhere.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/host_object.h"
#include "platform/host/host_subscriber.h"
#include "platform/host/mv_data.h"

struct IHostUploadEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{20DA1FC1-2A58-4497-A0BB-8E288DE9FFB9}");
    virtual HRESULT UploadFile(BSTR pureFile, IMVData* param, IMVData* result) = 0;  // 3
};

struct IPhotoUploadService : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{C5089982-CA38-4AD3-8B46-0019A183F8B6}");
    virtual HRESULT Reserved3() = 0;
    // `photos`: the array "UploadPhoto_Image" of plain paths, "DownloadStatus_Func".
    virtual HRESULT UploadPhotos(uint32_t owner, IMVData* photos) = 0;  // 4
};

namespace host {

// Heard: "upload <plain path>".
class UploadRecorder final : public Subscriber<IHostUploadEvents> {
public:
    UploadRecorder() : Subscriber({L"UploadFile"}) {}
    HRESULT UploadFile(BSTR pureFile, IMVData* param, IMVData* result) override;
};

// Heard: "photos <path>[,<path>...] func <n> owner <n>".
class PhotoUploadRecorder final : public com::HostObject<IPhotoUploadService> {
public:
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT UploadPhotos(uint32_t owner, IMVData* photos) override;
    std::vector<std::string> Heard();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_heard;
};

}  // namespace host

// Host services whose effect lies outside this system, kept as recorders tests and the host program
// can read: the statistics report `Util::DataReport2::RealTimeReport` and the file-upload and viewer
// service {33208C85} (its slot 11 opens a file in the host's viewer). The object lookup service
// comes with them (host_object_lookup.h). Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/host_object_lookup.h"
#include "platform/host/mv_data.h"

#define NEX_RESERVED_SLOTS_3_TO_10   \
    virtual HRESULT Reserved3() = 0; \
    virtual HRESULT Reserved4() = 0; \
    virtual HRESULT Reserved5() = 0; \
    virtual HRESULT Reserved6() = 0; \
    virtual HRESULT Reserved7() = 0; \
    virtual HRESULT Reserved8() = 0; \
    virtual HRESULT Reserved9() = 0; \
    virtual HRESULT Reserved10() = 0

struct IFileUploadService : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{33208C85-6552-4770-8486-6DA3D16A9AE6}");
    NEX_RESERVED_SLOTS_3_TO_10;
    virtual HRESULT OpenInViewer(const wchar_t* path, IMVData* vars, DWORD word1, DWORD word2) = 0;  // 11
};

namespace host {

struct ReportRecord {
    uint32_t dwReportId, dwOperation, dwProductId;
    std::wstring strDin, strExtra;
    uint32_t dwLast;
    bool operator==(const ReportRecord&) const = default;
};
std::vector<ReportRecord> RecordedReports();

class FileUploadService final : public com::HostObject<IFileUploadService> {
public:
    struct Opened {
        std::wstring path;
        std::string vars;  // the bag as its dump shows it
        DWORD word1, word2;
    };
    // clang-format off
    HRESULT Reserved3() override { return E_NOTIMPL; } HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; } HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; } HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; } HRESULT Reserved10() override { return E_NOTIMPL; }
    // clang-format on
    HRESULT OpenInViewer(const wchar_t* path, IMVData* vars, DWORD word1, DWORD word2) override;
    std::vector<Opened> Recorded();

private:
    std::mutex m_mutex;
    std::vector<Opened> m_opened;
};

}  // namespace host

namespace Util::DataReport2 {
void RealTimeReport(uint32_t reportId, uint32_t operation, uint32_t productId, const wchar_t* din,
                    const wchar_t* extra, uint32_t last);
}  // namespace Util::DataReport2

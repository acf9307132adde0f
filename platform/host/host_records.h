// Host services whose effect lies outside this system, kept as recorders tests and the host program
// can read: the statistics report `Util::DataReport2::RealTimeReport`, the file-upload and viewer
// service {33208C85} (its slot 11 opens a file in the host's viewer), and the object lookup service
// {9CEA26BA} (slot 4 finds a host object by kind, sub-kind and key; conversations answer their
// unread count at slot 12). Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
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

// A conversation of the host's object lookup.
struct IHostConversation : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{2F6A8C14-B7D3-4E59-91A0-C4E83D5B7F26}");
    NEX_RESERVED_SLOTS_3_TO_10;
    virtual HRESULT Reserved11() = 0;
    virtual HRESULT GetUnreadCount(uint32_t* count) = 0;  // 12
};

struct IHostObjectLookup : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{9CEA26BA-F39E-4D04-BBE6-9F3896339CAD}");
    virtual HRESULT Reserved3() = 0;
    // E_FAIL when no such object is known.
    virtual HRESULT Lookup(const wchar_t* kind, const wchar_t* subKind, const wchar_t* key,
                           IUnknown** out) = 0;  // 4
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

class ObjectLookup final : public com::HostObject<IHostObjectLookup> {
public:
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Lookup(const wchar_t* kind, const wchar_t* subKind, const wchar_t* key, IUnknown** out) override;
    // A conversation object under (kind, sub-kind, key) with that unread count.
    void SetConversation(const std::wstring& kind, const std::wstring& subKind, const std::wstring& key,
                         uint32_t unread);

private:
    std::mutex m_mutex;
    std::map<std::tuple<std::wstring, std::wstring, std::wstring>, CComPtr<IUnknown>> m_objects;
};

}  // namespace host

namespace Util::DataReport2 {
void RealTimeReport(uint32_t reportId, uint32_t operation, uint32_t productId, const wchar_t* din,
                    const wchar_t* extra, uint32_t last);
}  // namespace Util::DataReport2

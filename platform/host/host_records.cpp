#include "platform/host/host_records.h"

namespace {

std::mutex g_reportMutex;
std::vector<host::ReportRecord> g_reports;

class Conversation final : public com::HostObject<IHostConversation> {
public:
    explicit Conversation(uint32_t unread) : m_dwUnread(unread) {}
    // clang-format off
    HRESULT Reserved3() override { return E_NOTIMPL; } HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; } HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; } HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; } HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    // clang-format on
    HRESULT GetUnreadCount(uint32_t* count) override {
        if (!count) return E_POINTER;
        *count = m_dwUnread;
        return S_OK;
    }

private:
    const uint32_t m_dwUnread;
};

}  // namespace

namespace host {

std::vector<ReportRecord> RecordedReports() {
    std::lock_guard lock(g_reportMutex);
    return g_reports;
}

HRESULT FileUploadService::OpenInViewer(const wchar_t* path, IMVData* vars, DWORD word1, DWORD word2) {
    std::lock_guard lock(m_mutex);
    m_opened.push_back({path ? path : L"", vars ? vars->Dump() : std::string(), word1, word2});
    return S_OK;
}

std::vector<FileUploadService::Opened> FileUploadService::Recorded() {
    std::lock_guard lock(m_mutex);
    return m_opened;
}

HRESULT ObjectLookup::Lookup(const wchar_t* kind, const wchar_t* subKind, const wchar_t* key,
                             IUnknown** out) {
    if (!kind || !subKind || !key || !out) return E_POINTER;
    *out = nullptr;
    std::lock_guard lock(m_mutex);
    auto it = m_objects.find({kind, subKind, key});
    if (it == m_objects.end()) return E_FAIL;
    *out = it->second.get();
    (*out)->AddRef();
    return S_OK;
}

void ObjectLookup::SetConversation(const std::wstring& kind, const std::wstring& subKind,
                                   const std::wstring& key, uint32_t unread) {
    CComPtr<IUnknown> object(static_cast<IHostConversation*>(new Conversation(unread)));
    std::lock_guard lock(m_mutex);
    m_objects[{kind, subKind, key}] = object;
}

}  // namespace host

namespace Util::DataReport2 {
void RealTimeReport(uint32_t reportId, uint32_t operation, uint32_t productId, const wchar_t* din,
                    const wchar_t* extra, uint32_t last) {
    std::lock_guard lock(g_reportMutex);
    g_reports.push_back({reportId, operation, productId, din ? din : L"", extra ? extra : L"", last});
}
}  // namespace Util::DataReport2

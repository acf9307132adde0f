/*
 * Appends each report and each viewer request to a list under a mutex and hands out copies of the
 * lists, so a reader can go through one while further calls come in.
 */
#include "platform/host/host_records.h"

namespace {

std::mutex g_reportMutex;
std::vector<host::ReportRecord> g_reports;

}  // namespace

namespace host {

std::vector<ReportRecord> RecordedReports() {
    std::lock_guard lock(g_reportMutex);
    return g_reports;
}

HRESULT FileUploadService::OpenInViewer(const wchar_t* path, IMVData* vars, DWORD word1, DWORD word2) {
    std::lock_guard lock(m_mutex);
    // The bag is kept as text, so later changes to it do not alter the record.
    m_opened.push_back({path ? path : L"", vars ? vars->Dump() : std::string(), word1, word2});
    return S_OK;
}

std::vector<FileUploadService::Opened> FileUploadService::Recorded() {
    std::lock_guard lock(m_mutex);
    return m_opened;
}

}  // namespace host

namespace Util::DataReport2 {
void RealTimeReport(uint32_t reportId, uint32_t operation, uint32_t productId, const wchar_t* din,
                    const wchar_t* extra, uint32_t last) {
    std::lock_guard lock(g_reportMutex);
    g_reports.push_back({reportId, operation, productId, din ? din : L"", extra ? extra : L"", last});
}
}  // namespace Util::DataReport2

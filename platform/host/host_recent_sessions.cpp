#include "platform/host/host_recent_sessions.h"

#include "platform/base/log.h"
#include "platform/host/mv_string.h"

namespace host {
namespace {

// A copy of the bag's fields; null when none can be made.
CComPtr<IMVData> CopyOf(IMVData* from) {
    CComPtr<IMVData> copy;
    if (FAILED(Util::Data::CreateMVData(&copy)) || !copy) return {};
    for (const std::string& key : from->Keys()) from->CopyField(key.c_str(), copy);
    return copy;
}

}  // namespace

HRESULT RecentSessions::AddOrUpdateSession(const wchar_t* mainType, const wchar_t* subType, const wchar_t* key,
                                           IMVData* info) {
    if (!mainType || !subType || !key || !info) {
        vxsyslog(VXLOG_ERROR, "RecentSessions", __LINE__, "a session entry needs its types, its key and a bag");
        return E_INVALIDARG;
    }
    CComPtr<IMVData> copy = CopyOf(info);
    if (!copy) return E_OUTOFMEMORY;
    std::lock_guard lock(m_mutex);
    m_entries[{mainType, subType, key}] = copy;
    return S_OK;
}

HRESULT RecentSessions::GetSession(const wchar_t* mainType, const wchar_t* subType, const wchar_t* key,
                                   IMVData** info) {
    if (!mainType || !subType || !key || !info) return E_POINTER;
    *info = nullptr;
    CComPtr<IMVData> entry;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_entries.find({mainType, subType, key});
        if (it == m_entries.end()) return E_FAIL;
        entry = it->second;
    }
    CComPtr<IMVData> copy = CopyOf(entry);
    if (!copy) return E_OUTOFMEMORY;
    *info = copy.Detach();
    return S_OK;
}

HRESULT RecentSessions::RemoveSession(const wchar_t* mainType, const wchar_t* subType, const wchar_t* key) {
    if (!mainType || !subType || !key) return E_POINTER;
    std::lock_guard lock(m_mutex);
    return m_entries.erase({mainType, subType, key}) ? S_OK : S_FALSE;
}

std::string RecentSessions::Dump() const {
    std::lock_guard lock(m_mutex);
    std::string out;
    for (const auto& [key, info] : m_entries) {
        out += Util::Convert::Utf8FromWS(std::get<0>(key) + L"/" + std::get<1>(key) + L"/" + std::get<2>(key)) + " " +
               info->Dump() + "\n";
    }
    return out;
}

}  // namespace host

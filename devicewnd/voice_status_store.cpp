/*
 * Keeps a table of message statuses in memory between two file operations: Init loads it and
 * Uninit saves it, while the Get, Set and Remove calls in between touch only the map. Loading
 * sorts the file into missing, empty, parsed or unreadable. An unreadable file that cannot be
 * moved aside sets m_bKeepFile, which makes the later save leave it alone. Parsing and serialising
 * are free functions, so they work on a table without a store.
 */
#include "devicewnd/voice_status_store.h"

#include "platform/base/file.h"
#include "platform/base/log.h"
#include "platform/host/host_file_mounts.h"
#include "platform/host/host_files.h"
#include "platform/host/mv_data.h"
#include "platform/host/unreadable_file.h"
#include "plugin/main_thread_check.h"
#include "plugin/plugin_log.h"

namespace devicewnd {
namespace {

constexpr const char* kTag = "PTT_MsgStatus";
constexpr char kArrayKey[] = "arrMsgStatus";
constexpr wchar_t kPrefix[] = L"NEXAudioMsgFileSystem:";
constexpr wchar_t kFileName[] = L"NEXAudioMsgStatus.dat";

// The real path of the status file, its folder mounted first; empty when it cannot be.
std::string StatusFilePath() {
    if (!FS::AddFileSystem(4, L"UserDataRoot:\\FileRecv\\NEXFile\\AudioInfo", kPrefix, 0, 0, 1)) return {};
    return Util::Convert::Utf8FromWS(FS::ConvertToPureFile(std::wstring(kPrefix) + kFileName));
}

}  // namespace

bool ParseVoiceStatusFile(const uint8_t* data, size_t length, VoiceStatusTable& table) {
    CComPtr<IMVData> bag;
    CComPtr<IMVArray> items;
    if (FAILED(Util::Data::CreateMVData(&bag)) || FAILED(bag->Deserialize(data, length)) ||
        FAILED(bag->GetArray(kArrayKey, &items)) || !items) {
        return false;
    }
    // Records are added to what the table already holds; it is not cleared first.
    for (uint32_t i = 0; i < items->GetCount(); ++i) {
        CComPtr<IMVData> item;
        uint64_t msgId = 0;
        // A record without an id has no key to be stored under, so it is skipped and the rest are
        // still read.
        if (FAILED(items->GetItem(i, &item)) || !item || FAILED(item->GetUInt64("msgID", &msgId))) continue;
        // A record with an id but no status is kept as 0.
        uint32_t status = 0;
        item->GetDWord("dwStatus", &status);
        // Assignment lets the later record win: id 5 with 16 and then id 5 with 3 leaves 3.
        table[msgId] = status;
    }
    return true;
}

std::vector<uint8_t> SerializeVoiceStatusTable(const VoiceStatusTable& table) {
    CComPtr<IMVData> bag;
    CComPtr<IMVArray> items;
    // An empty vector means failure, and SaveStatusFile then writes nothing; an empty table still
    // goes through Serialize.
    if (FAILED(Util::Data::CreateMVData(&bag)) || FAILED(Util::Data::CreateMVArray(&items))) return {};
    // The map iterates by ascending id, which gives the records their order in the file.
    for (const auto& [msgId, status] : table) {
        CComPtr<IMVData> item;
        if (FAILED(Util::Data::CreateMVData(&item))) return {};
        item->SetUInt64("msgID", msgId);
        item->SetDWord("dwStatus", status);
        items->Append(item.get());
    }
    bag->SetArray(kArrayKey, items.get());
    return bag->Serialize();
}

void* VoiceStatusStore::Cast(REFIID iid) {
    // With several bases, each interface has its own pointer, so the cast must name the base.
    // IUnknown is answered through the same base each time, which keeps the object's COM identity
    // stable.
    if (iid == IID_OF(IUnknown) || iid == IVoiceStatusStore::kIid) return static_cast<IVoiceStatusStore*>(this);
    if (iid == IPluginObject::kIid || iid == IPluginObject::kIid2 || iid == IID_OF(IDispatch))
        return static_cast<IPluginObject*>(this);
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT VoiceStatusStore::GetStatus(uint64_t msgId, uint32_t* status) {
    plugin::CheckOnMainThread(kTag, "VoiceStatusStore::GetStatus");
    // An unknown id is not an error: the caller gets S_OK and its own starting value back, so it
    // must set one before the call.
    if (auto it = m_table.find(msgId); it != m_table.end() && status) *status = it->second;
    return S_OK;
}

HRESULT VoiceStatusStore::SetStatus(uint64_t msgId, uint32_t status) {
    plugin::CheckOnMainThread(kTag, "VoiceStatusStore::SetStatus");
    m_table[msgId] = status;
    return S_OK;
}

HRESULT VoiceStatusStore::RemoveStatus(uint64_t msgId) {
    plugin::CheckOnMainThread(kTag, "VoiceStatusStore::RemoveStatus");
    m_table.erase(msgId);
    return S_OK;
}

HRESULT VoiceStatusStore::Init() {
    plugin::CheckOnMainThread(kTag, "VoiceStatusStore::Init");
    return LoadStatusFile();
}

HRESULT VoiceStatusStore::Uninit() {
    plugin::CheckOnMainThread(kTag, "VoiceStatusStore::Uninit");
    NEX_LOG(3, L"PTT_MsgStatus", L"%s", "OnExit ");
    // Changes made after this save stay in memory and are lost unless Uninit runs again.
    SaveStatusFile();
    return S_OK;
}

HRESULT VoiceStatusStore::GetEventSink(REFIID, DWORD, DWORD, IUnknown** sink) {
    if (sink) *sink = nullptr;
    return E_NOINTERFACE;
}

HRESULT VoiceStatusStore::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

HRESULT VoiceStatusStore::LoadStatusFile() {
    const std::string path = StatusFilePath();
    if (path.empty()) return S_OK;
    // A first run leaves an empty file behind and an empty table.
    if (!vxio_exists(path.c_str())) {
        vx::io::CFile created;
        created.Open(path, vx::io::OpenMode::ReadWrite);
        return S_OK;
    }
    CBIBuffer bytes;
    const bool read = vx::io::ReadWholeFile(path, bytes);
    // The empty file made by a first run is a valid start, so it must be caught before the parser,
    // which would reject it and have it moved aside.
    if (read && bytes.IsEmpty()) return S_OK;
    if (read && ParseVoiceStatusFile(bytes.GetBuffer(), bytes.GetSize(), m_table)) return S_OK;
    if (read) vxsyslog(VXLOG_ERROR, kTag, __LINE__, "status file %s does not parse", path.c_str());
    else vxsyslog(VXLOG_ERROR, kTag, __LINE__, "status file %s cannot be read", path.c_str());
    // The statuses it holds are kept: the empty table is saved over it only once it is out of the way.
    m_bKeepFile = !host::MoveUnreadableFileAside(path, kTag, "status file");
    return S_OK;
}

void VoiceStatusStore::SaveStatusFile() {
    const std::string path = StatusFilePath();
    const std::vector<uint8_t> bytes = SerializeVoiceStatusTable(m_table);
    if (path.empty() || bytes.empty()) return;
    // The file still holds statuses that were never loaded; writing m_table here would destroy
    // them.
    if (m_bKeepFile) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "status file %s not written: it could not be read", path.c_str());
        return;
    }
    if (!vx::io::WriteFileAtomic(path, CBIBuffer(bytes)))
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "status file %s not written", path.c_str());
}

}  // namespace devicewnd

/*
 * Moves task records between the index file and the map its owner holds. InitVariant mounts the
 * database, makes the folders, has Open parse the file into m_pBag, checks or creates the bag's
 * Config, and Load then hands the stored records to the owner. Save goes the other way:
 * SyncDinTable rebuilds the table from the owner's map, and the serialized bag is compared with
 * m_bufLastBytes before a write. Init comes first, because Save fails without the bag that Open
 * makes.
 */
#include "webbridge/task_index_storage.h"

#include <map>

#include "platform/host/host_file_mounts.h"
#include "platform/host/host_files.h"
#include "platform/host/host_identity.h"
#include "plugin/plugin_helpers.h"
#include "plugin/plugin_log.h"

namespace webbridge {
namespace {

constexpr const wchar_t* kTag = L"TaskIndexStorage";
constexpr const char* kConfig = "Config";
constexpr const char* kDinTable = "DinTable";

// The mount of each database in this process, by the database's host path.
std::wstring MountOfDatabase(const std::wstring& database) {
    // Entries are not erased, so a database opened again gets its earlier mount back. The first
    // path becomes "TaskInfo1:" and the second "TaskInfo2:", the number being the map's size
    // before the insertion plus one.
    static std::map<std::wstring, std::wstring> mounts;
    auto it = mounts.find(database);
    if (it == mounts.end()) {
        it = mounts.emplace(database, L"TaskInfo" + std::to_wstring(mounts.size() + 1) + L":").first;
    }
    return it->second;
}

}  // namespace

HRESULT TaskIndexStorage::Init(uint64_t din, const CMVStringW& account) { return InitVariant(din, &account); }

HRESULT TaskIndexStorage::Init(uint64_t din) { return InitVariant(din, nullptr); }

HRESULT TaskIndexStorage::InitVariant(uint64_t din, const CMVStringW* account) {
    // A failed attempt leaves m_bInitialized at 0, so Init can be tried again; after a success a
    // second call is refused and the loaded state stays.
    if (m_bInitialized) return E_FAIL;
    m_u64Din = din;
    m_pBag.Release();
    m_pConfig.Release();
    m_pDinTable.Release();

    const uint64_t self = Util::Contact::GetSelfUin();
    std::wstring database = Util::Sys::GetGlobalDataUsersDir() + std::to_wstring(self) + L"\\NEX\\" +
                            std::to_wstring(din) + L"\\";
    if (account) database += account->str() + L"\\";
    database += L"TaskInfo.db";
    m_strMount = MountOfDatabase(database);
    // A second storage of the same database finds the mount in place and reuses it.
    if (!FS::IsFileSystemExist(m_strMount) &&
        !FS::AddFileSystem(FS::kFileSystemDatabase, database, m_strMount, 0, 0, 1)) {
        NEX_LOG(2, kTag, L"添加文件系统(%ls)失败!", m_strMount.c_str());
        return E_FAIL;
    }
    const std::wstring trans = m_strMount + L"TaskTrans";
    const std::wstring index = Util::FS::CombinePath(trans, L"TaskIndex");
    for (const std::wstring& folder : {trans, index}) {
        if (!FS::IsDirectoryExist(folder) && !FS::CreateDirectoryW(folder)) {
            NEX_LOG(2, kTag, L"添加文件目录(%ls)失败!", folder.c_str());
            return E_FAIL;
        }
    }
    m_strIndexPath = Util::FS::CombinePath(index, L"TaskIndex.dat");
    if (FAILED(Open(m_strIndexPath, m_pBag)) || !m_pBag) {
        NEX_LOG(2, kTag, L"加载索引文件(%ls)失败，退出初始化流程!", m_strIndexPath.c_str());
        return E_FAIL;
    }

    if (FAILED(m_pBag->GetData(kConfig, &m_pConfig)) || !m_pConfig) {
        Util::Data::CreateMVData(&m_pConfig);
        const uint32_t now = static_cast<uint32_t>(plugin::GetServerTime());
        m_pConfig->SetDWord("dwIndexSeqCount", 0);
        // The stored id keeps the low 32 bits, so the check in the other branch narrows `self` the
        // same way; a 64-bit comparison would never match an id above 4294967295.
        m_pConfig->SetDWord("dwUserAccount", static_cast<uint32_t>(self));
        m_pConfig->SetUInt64("u64Din", din);
        if (account) m_pConfig->SetStr("strNASAccount", account->c_str());
        m_pConfig->SetDWord("dwIndexBuildTime", now);
        m_pConfig->SetDWord("dwIndexValidTime", now);
        m_pBag->SetData(kConfig, m_pConfig);
    } else {
        uint32_t storedUser = 0;
        uint64_t storedDin = 0;
        m_pConfig->GetDWord("dwUserAccount", &storedUser);
        m_pConfig->GetUInt64("u64Din", &storedDin);
        const bool same = storedUser == static_cast<uint32_t>(self) && storedDin == din &&
                          (!account || Util::Data::GetMVDataStr(m_pConfig, "strNASAccount").str() == account->str());
        if (!same) {
            const std::wstring stored = std::to_wstring(storedUser);
            if (!FS::RemoveDirectoryW(trans)) {
                NEX_LOG(2, kTag, L"文件索引配置的所属用户(%ls)非当前用户,且不能重新初始化，退出索引流程!", stored.c_str());
                return E_FAIL;
            }
            NEX_LOG(2, kTag, L"文件索引配置的所属用户(%ls)非当前用户,删除并重新初始化文件索引!", stored.c_str());
            // m_bInitialized is still 0, so the nested call gets past the guard. With the folder
            // gone it makes an empty file and a new Config, and so does not come back to this
            // branch.
            return InitVariant(din, account);
        }
    }
    if (FAILED(m_pBag->GetArray(kDinTable, &m_pDinTable)) || !m_pDinTable) {
        Util::Data::CreateMVArray(&m_pDinTable);
        m_pBag->SetArray(kDinTable, m_pDinTable);
    }
    Load();
    m_bInitialized = 1;
    return S_OK;
}

HRESULT TaskIndexStorage::Open(const CMVStringW& path, CComPtr<IMVData>& out) {
    FS::HostFile file;
    std::vector<uint8_t> content;
    if (!FS::IsFileExist(path.str())) {
        if (!file.Open(path.str(), FS::kOpenCreate)) {
            NEX_LOG(2, kTag, L"创建文件(%ls)失败!", path.c_str());
            return E_FAIL;
        }
    } else if (!file.Open(path.str(), FS::kOpenRead) || !file.ReadAll(content)) {
        NEX_LOG(2, kTag, L"加载文件(%ls)失败!", path.c_str());
        return E_FAIL;
    }
    // Closed before any MoveAside below, so the file is not held open here while it is being
    // moved.
    file.Close();
    out.Release();
    Util::Data::CreateMVData(&out);
    m_bufLastBytes.clear();
    // Zero to three bytes count as an empty index and are not parsed, which covers the file just
    // created above. m_bufLastBytes stays empty then, so the first serialized bag differs from it
    // and gets written.
    if (content.size() <= 3) return S_OK;
    if (SUCCEEDED(out->Deserialize(content.data(), content.size()))) {
        m_bufLastBytes = std::move(content);
        return S_OK;
    }
    // What cannot be read stays on disk for a person to look at; the index starts afresh.
    if (!MoveAside(path.str())) return E_FAIL;
    return S_OK;
}

bool TaskIndexStorage::MoveAside(const std::wstring& path) {
    // The first free name wins, so earlier damaged files are kept: ".damaged", then ".damaged-2",
    // up to ".damaged-999". A failed move ends the search, and Open then fails rather than let a
    // later save overwrite the file.
    for (uint32_t n = 1; n < 1000; ++n) {
        const std::wstring aside = path + L".damaged" + (n == 1 ? L"" : L"-" + std::to_wstring(n));
        if (FS::IsFileExist(aside)) continue;
        if (!FS::MoveFileW(path, aside)) break;
        NEX_LOG(2, kTag, L"索引文件(%ls)已损坏，已移到(%ls)", path.c_str(), aside.c_str());
        return true;
    }
    NEX_LOG(2, kTag, L"索引文件(%ls)已损坏，且不能移开!", path.c_str());
    return false;
}

void TaskIndexStorage::Load() {
    const uint32_t count = m_pDinTable->GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        CComPtr<IMVData> record;
        if (FAILED(m_pDinTable->GetItem(i, &record)) || !record) break;
        m_owner.PutLoadedRecord(record);
    }
}

// Builds a whole new table, so records the owner removed drop out and the owner's order becomes
// the stored order. The owner's dirty state is not reset here; repeated saves may rebuild an equal
// table, which the byte comparison in Save then catches.
void TaskIndexStorage::SyncDinTable() {
    CComPtr<IMVArray> table;
    Util::Data::CreateMVArray(&table);
    m_owner.ForEachRecord([&table](IMVData* record) { table->Append(record); });
    m_pDinTable = table;
    m_pBag->SetArray(kDinTable, m_pDinTable);
}

HRESULT TaskIndexStorage::Save(bool force) {
    if (!m_pBag) return E_FAIL;
    if (m_owner.IsTaskMapDirty()) SyncDinTable();
    std::vector<uint8_t> bytes;
    if (!force) {
        // Starts as changed, so a bag that cannot answer goes on to the byte comparison instead of
        // being skipped.
        BOOL modified = 1;
        CComPtr<IMVDataModification> modification;
        if (SUCCEEDED(m_pBag->QueryInterface(IID_OF(IMVDataModification), modification.ppv())) && modification) {
            modification->IsModified(IMVDataModification::kDeep, &modified);
        }
        // The bag tells changes since it was read; what was saved since is compared by its bytes.
        if (modified) bytes = m_pBag->Serialize();
        if (!modified || (!bytes.empty() && bytes == m_bufLastBytes)) {
            NEX_LOG(3, kTag, L"保存步骤0:文件(%ls)没有改变，不需要保存!", m_strIndexPath.c_str());
            return S_FALSE;
        }
    }
    const std::wstring temp = m_strIndexPath.str() + L".tmp";
    FS::HostFile file;
    if (!file.Open(temp, FS::kOpenWrite)) {
        NEX_LOG(2, kTag, L"保存步骤1:打开文件(%ls)失败!", temp.c_str());
        return E_FAIL;
    }
    // A longer temporary file left by an interrupted save would otherwise keep its tail behind the
    // new bytes.
    if (!file.Truncate(0)) {
        NEX_LOG(2, kTag, L"保存步骤2:清空文件(%ls)内容失败!", temp.c_str());
        return E_FAIL;
    }
    // A forced save arrives here with nothing serialized yet; an unforced one reuses the bytes it
    // compared.
    if (bytes.empty()) bytes = m_pBag->Serialize();
    if (bytes.empty()) {
        file.Close();
        NEX_LOG(2, kTag, L"保存步骤3:获取文件内容(%ls)失败!", m_strIndexPath.c_str());
        return E_FAIL;
    }
    if (!file.Write(bytes.data(), bytes.size()) || !file.Close()) {
        file.Close();
        NEX_LOG(2, kTag, L"保存步骤4:写入文件内容(%ls)失败!", temp.c_str());
        return E_FAIL;
    }
    if (!FS::ReplaceFileW(temp, m_strIndexPath.str())) {
        NEX_LOG(2, kTag, L"保存步骤5:替换文件(%ls)失败!", m_strIndexPath.c_str());
        return E_FAIL;
    }
    // Updated after the replacement has succeeded, so a failed save leaves the old bytes and the
    // next comparison still sees the difference.
    m_bufLastBytes = std::move(bytes);
    return S_OK;
}

}  // namespace webbridge

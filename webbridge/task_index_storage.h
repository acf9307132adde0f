// TaskIndexStorage: the task records of one device manager kept on disk between runs, in the
// property bag "TaskIndex.dat" ({"Config", "DinTable"}) of a database of its own. Two variants: a
// storage device's (device id and storage account, records keyed by `strTaskKey`) and a printer's
// (device id, records keyed by `u64SessionID`); the owner's map puts a loaded record under its key.
// Each database is mounted under a name of its own ("TaskInfo" + a number + ":"), shared only by
// storages of the same database, so no storage ever reads, checks or deletes another's index. A save
// is written to a temporary file in the database and renamed over the index, so a crash keeps the
// last whole save; a file that does not parse is moved aside before a fresh one replaces it.
// Used by its owner on the host's main thread; no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/host/mv_data.h"
#include "platform/host/mv_string.h"

namespace webbridge {

// What the storage needs of its owner.
class ITaskIndexOwner {
public:
    // Puts a loaded record under its key, replacing a record there.
    virtual void PutLoadedRecord(IMVData* record) = 0;
    // Whether the owner's map changed (records added, removed or replaced) since it was made.
    virtual bool IsTaskMapDirty() const = 0;
    // Every record of the owner's map, in its order.
    virtual void ForEachRecord(const std::function<void(IMVData*)>& visit) const = 0;

protected:
    ~ITaskIndexOwner() = default;
};

class TaskIndexStorage {
public:
    explicit TaskIndexStorage(ITaskIndexOwner& owner) : m_owner(owner) {}
    TaskIndexStorage(const TaskIndexStorage&) = delete;
    TaskIndexStorage& operator=(const TaskIndexStorage&) = delete;

    // The storage variant.
    HRESULT Init(uint64_t din, const CMVStringW& account);
    // The printer variant.
    HRESULT Init(uint64_t din);
    // Saves unless nothing changed.
    void Close() { Save(false); }
    // S_OK written, S_FALSE nothing changed since the last read or write, E_FAIL not written.
    HRESULT Save(bool force);

    // The mount this storage's database is reached by ("TaskInfo2:"); empty before Init.
    const std::wstring& MountName() const { return m_strMount; }
    // The host path of "TaskIndex.dat".
    const CMVStringW& IndexPath() const { return m_strIndexPath; }

private:
    HRESULT InitVariant(uint64_t din, const CMVStringW* account);
    // The bag in the file at `path` (an empty one for a new, short or damaged file).
    HRESULT Open(const CMVStringW& path, CComPtr<IMVData>& out);
    void Load();
    void SyncDinTable();
    bool MoveAside(const std::wstring& path);

    uint32_t m_bInitialized = 0;
    CMVStringW m_strIndexPath;
    CComPtr<IMVData> m_pBag;
    CComPtr<IMVData> m_pConfig;
    CComPtr<IMVArray> m_pDinTable;
    uint64_t m_u64Din = 0;
    ITaskIndexOwner& m_owner;
    std::wstring m_strMount;
    std::vector<uint8_t> m_bufLastBytes;  // as last read or written
};

}  // namespace webbridge

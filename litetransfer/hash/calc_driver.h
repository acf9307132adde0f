// One hash of a file or a memory block: asks each requested hash task for its ranges, merges them
// and reads every byte once, in chunks sized by the data's size, feeding every chunk to every task.
// Built and read on the requester's task; `Run` on the hashing task; `Stop` from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "litetransfer/hash/calc_task.h"
#include "platform/base/buffer.h"
#include "platform/base/refcount.h"

class CCalcDriver : public CRefCountSafeInit0 {
public:
    enum : uint32_t { kSourceFile = 0, kSourceMemory = 1 };

    CCalcDriver() = default;

    // Takes the source and creates the tasks of `mask` (in the order SHA-1, 10 MB MD5, MD5,
    // three-part SHA-1); clears the stopped flag.
    bool Init(const vx::strutf8& path, uint32_t mask);
    bool Init(const vx::stream& data, uint32_t mask);

    // Hashes the source. False when it cannot be opened, is empty memory, or cannot be read to the
    // end of what the tasks need (then no result is stored). True when stopped: see IsStopped.
    bool Run();
    void Stop() { m_bStopped.store(true, std::memory_order_relaxed); }
    bool IsStopped() const { return m_bStopped.load(std::memory_order_relaxed); }

    const std::vector<std::unique_ptr<CCalcTaskBase>>& Tasks() const { return m_tasks; }
    const CalcRangeList& Ranges() const { return m_ranges; }
    uint64_t Size() const { return m_u64Size; }

    // Merges [s, e] into the ordered list of disjoint ranges.
    static void MergeRange(CalcRangeList& ranges, tag_calc_range range);
    // Bytes per read for data of `size` bytes.
    static uint64_t ChunkBytes(uint64_t size);

private:
    void CreateTasks(uint32_t mask);
    // Reads `len` bytes at `pos` into `buf`; the count read (0 on failure).
    size_t ReadAt(void* file, uint8_t* buf, size_t len, uint64_t pos);

    uint32_t m_dwSourceKind = kSourceFile;
    uint32_t m_dwLastError = 0;
    uint32_t m_dwCookie = 0;
    uint64_t m_u64Size = 0;
    vx::strutf8 m_strPath;
    vx::stream m_data;
    uint8_t m_cbMask = 0;
    std::vector<std::unique_ptr<CCalcTaskBase>> m_tasks;
    std::atomic<bool> m_bStopped{true};
    CalcRangeList m_ranges;
    uint32_t m_dwStartTick = 0;
};

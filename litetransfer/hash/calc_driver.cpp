#include "litetransfer/hash/calc_driver.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "FileHash::CCalcDriver";

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Reads the planned chunks one ahead of the digests, on a thread of its own, so that copying a
// chunk out of the file overlaps hashing the one before it. Each byte is still read once.
class CChunkReader {
public:
    using ReadFn = std::function<size_t(uint8_t*, size_t, uint64_t)>;

    CChunkReader(std::vector<tag_calc_range> plan, uint64_t chunkBytes, ReadFn read)
        : m_plan(std::move(plan)), m_read(std::move(read)) {
        for (Slot& slot : m_slots) slot.buffer.Resize(static_cast<size_t>(chunkBytes));
        m_thread = std::thread([this] { Run(); });
    }
    ~CChunkReader() {
        {
            std::lock_guard lock(m_mutex);
            m_bStop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

    // The next chunk, valid until the next call; false at the end of the plan or after a short read.
    bool Next(const uint8_t*& data, size_t& len, uint64_t& pos) {
        std::unique_lock lock(m_mutex);
        if (m_next > 0) m_slots[(m_next - 1) % 2].full = false;  // the previous chunk is done with
        m_cv.notify_all();
        if (m_next == m_plan.size() || m_bFailed) return false;
        Slot& slot = m_slots[m_next % 2];
        m_cv.wait(lock, [&] { return slot.full || m_bFailed; });
        if (!slot.full) return false;
        data = slot.buffer.GetBuffer();
        len = slot.got;
        pos = m_plan[m_next].start;
        ++m_next;
        return true;
    }
    bool Failed() const {
        std::lock_guard lock(m_mutex);
        return m_bFailed;
    }

private:
    struct Slot {
        vx::stream buffer;
        size_t got = 0;
        bool full = false;
    };

    void Run() {
        for (size_t i = 0; i < m_plan.size(); ++i) {
            Slot& slot = m_slots[i % 2];
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [&] { return !slot.full || m_bStop; });
                if (m_bStop) return;
            }
            const size_t want = static_cast<size_t>(m_plan[i].end);
            const size_t got = m_read(slot.buffer.GetBuffer(), want, m_plan[i].start);
            std::lock_guard lock(m_mutex);
            if (got != want) {
                m_bFailed = true;
            } else {
                slot.got = got;
                slot.full = true;
            }
            m_cv.notify_all();
            if (m_bFailed) return;
        }
    }

    const std::vector<tag_calc_range> m_plan;  // start and length of each read
    const ReadFn m_read;
    Slot m_slots[2];
    size_t m_next = 0;  // the consumer's next chunk
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bStop = false;
    bool m_bFailed = false;
    std::thread m_thread;
};

}  // namespace

bool CCalcDriver::Init(const vx::strutf8& path, uint32_t mask) {
    m_dwSourceKind = kSourceFile;
    m_strPath = path;
    CreateTasks(mask);
    return true;
}

bool CCalcDriver::Init(const vx::stream& data, uint32_t mask) {
    m_dwSourceKind = kSourceMemory;
    m_data = data;
    CreateTasks(mask);
    return true;
}

void CCalcDriver::CreateTasks(uint32_t mask) {
    m_cbMask = static_cast<uint8_t>(mask);
    m_tasks.clear();
    for (uint32_t bit : {kCalcSHA1, kCalc10MMD5, kCalcMD5, kCalcTriSHA1}) {
        if (mask & bit) m_tasks.push_back(CCalcTaskBase::Create(bit));
    }
    m_bStopped = false;
}

uint64_t CCalcDriver::ChunkBytes(uint64_t size) {
    uint64_t kb;
    if (size <= (2ULL << 20)) {
        kb = 32;
    } else if (size <= (20ULL << 20)) {
        kb = 64;
    } else if (size <= (200ULL << 20)) {
        kb = 128;
    } else if (size <= (1ULL << 30)) {
        kb = 256;
    } else {
        kb = std::max<uint64_t>(512, (size + (8ULL << 20) - 1) / (8ULL << 20));
    }
    return kb * 1024;
}

void CCalcDriver::MergeRange(CalcRangeList& ranges, tag_calc_range r) {
    std::erase_if(ranges, [&](const tag_calc_range& x) { return x.start >= r.start && x.end < r.end; });
    auto it = ranges.begin();
    for (; it != ranges.end() && it->start <= r.start; ++it) {
        if (r.start <= it->end) {
            it->end = std::max(it->end, r.end);
            // A range that grew may now reach into the ranges after it; they join it, or their
            // bytes would be read (and digested) twice.
            for (auto next = std::next(it); next != ranges.end() && next->start <= it->end;) {
                it->end = std::max(it->end, next->end);
                next = ranges.erase(next);
            }
            return;
        }
    }
    if (it != ranges.end() && it->start <= r.end) {
        it->start = r.start;
        return;
    }
    ranges.insert(it, r);
}

size_t CCalcDriver::ReadAt(void* file, uint8_t* buf, size_t len, uint64_t pos) {
    if (m_dwSourceKind == kSourceMemory) {
        if (pos >= m_data.GetSize()) return 0;
        const size_t n = std::min<uint64_t>(len, m_data.GetSize() - pos);
        std::copy_n(m_data.GetBuffer() + pos, n, buf);
        return n;
    }
    auto* f = static_cast<FILE*>(file);
    if (::fseeko(f, static_cast<off_t>(pos), SEEK_SET) != 0) return 0;
    return std::fread(buf, 1, len, f);
}

bool CCalcDriver::Run() {
    std::unique_ptr<FILE, FileCloser> file;
    if (m_dwSourceKind == kSourceFile) {
        file.reset(std::fopen(m_strPath.c_str(), "rb"));
        if (!file) {
            m_dwLastError = static_cast<uint32_t>(errno);
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "Cookie:[%u], Open file failed, last error:[%u]",
                     m_dwCookie, m_dwLastError);
            return false;
        }
        const off_t size = ::fseeko(file.get(), 0, SEEK_END) == 0 ? ::ftello(file.get()) : -1;
        if (size < 0) {
            m_dwLastError = static_cast<uint32_t>(errno);
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "Cookie:[%u], Get file size failed, last error:[%u]",
                     m_dwCookie, m_dwLastError);
            return false;
        }
        m_u64Size = static_cast<uint64_t>(size);
    } else {
        if (m_data.IsEmpty()) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "Cookie:[%u], Get file size failed, last error:[%u]",
                     m_dwCookie, m_dwLastError);
            return false;
        }
        m_u64Size = m_data.GetSize();
    }

    m_dwStartTick = GetTickCount();
    m_ranges.clear();
    for (auto& task : m_tasks) {
        CalcRangeList ranges;
        task->Init(m_u64Size, ranges);
        for (tag_calc_range r : ranges) {
            // What lies past the end is not data: a range is cut at the end so that a read coming
            // back short inside it can only mean a failure.
            if (r.start >= m_u64Size) continue;
            r.end = std::min(r.end, m_u64Size - 1);
            MergeRange(m_ranges, r);
        }
    }

    // The walk over the merged ranges, one read per chunk.
    std::vector<tag_calc_range> plan;  // start and length of each read
    const uint64_t chunkBytes = ChunkBytes(m_u64Size);
    for (const tag_calc_range& range : m_ranges) {
        for (uint64_t pos = range.start; pos <= range.end; pos += chunkBytes) {
            plan.push_back({pos, std::min(chunkBytes, range.end - pos + 1)});
        }
    }
    bool readFailed = false;
    {
        CChunkReader reader(std::move(plan), chunkBytes, [&](uint8_t* buf, size_t len, uint64_t pos) {
            return ReadAt(file.get(), buf, len, pos);
        });
        const uint8_t* data;
        size_t len;
        uint64_t pos;
        bool wantMore = true;
        while (wantMore && !IsStopped() && reader.Next(data, len, pos)) {
            wantMore = false;
            for (auto& task : m_tasks) {
                bool more = false;
                task->Update(data, len, pos, more);
                wantMore = wantMore || more;
            }
        }
        readFailed = reader.Failed();
    }

    vxsyslog(VXLOG_INFO, kTag, __LINE__, "Cookie:[%u], hashed %llu bytes in %u ms", m_dwCookie,
             static_cast<unsigned long long>(m_u64Size), GetTickCount() - m_dwStartTick);
    if (readFailed) {
        // A digest of part of the data would name the wrong file, so a short read fails the hash.
        m_dwLastError = static_cast<uint32_t>(errno);
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "Cookie:[%u], Read file failed, last error:[%u]", m_dwCookie,
                 m_dwLastError);
        return false;
    }
    if (!IsStopped()) {
        for (auto& task : m_tasks) task->Final();
    }
    return true;
}

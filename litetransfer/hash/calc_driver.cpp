#include "litetransfer/hash/calc_driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/base/clock.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "FileHash::CCalcDriver";

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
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

    vx::stream chunk(static_cast<size_t>(ChunkBytes(m_u64Size)));
    bool readFailed = false;
    for (const tag_calc_range& range : m_ranges) {
        uint64_t pos = range.start;
        bool wantMore = true;
        while (pos <= range.end && wantMore && !IsStopped()) {
            const size_t n = std::min<uint64_t>(chunk.GetSize(), range.end - pos + 1);
            const size_t got = ReadAt(file.get(), chunk.GetBuffer(), n, pos);
            if (got != n) {
                readFailed = true;
                break;
            }
            wantMore = false;
            for (auto& task : m_tasks) {
                bool more = false;
                task->Update(chunk.GetBuffer(), got, pos, more);
                wantMore = wantMore || more;
            }
            pos += got;
        }
        if (readFailed || !wantMore || IsStopped()) break;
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

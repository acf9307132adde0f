/*
 * Serves reads from one of two sources behind the same interface: a stdio file or a block of
 * memory, with m_bMemory choosing the branch. A file keeps its position in the FILE itself, while
 * memory uses m_u64Position. A file handle is either owned, opened from the path by Open and
 * closed here, or lent through AttachFile and left for the lender to close.
 */
#include "litetransfer/http/hc_block.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/base/log.h"

HCBlock::HCBlock(uint64_t sessionId) : m_u64SessionId(sessionId) {}

// The reference count starts anew and m_pFile stays null, so a copy of a path reader needs Open
// before it can read. A memory copy is readable at once, and Open would rewind it.
HCBlock::HCBlock(const HCBlock& other)
    : CRefCountSafeInit0(),
      IVXStreamReader(),
      m_u64SessionId(other.m_u64SessionId),
      m_bMemory(other.m_bMemory),
      m_strPath(other.m_strPath),
      m_memory(other.m_memory),
      m_u64Position(other.m_u64Position) {}

HCBlock::~HCBlock() { CloseFile(); }

void HCBlock::SetMemory(const vx::stream& bytes) {
    m_bMemory = true;
    m_memory = bytes;
    m_u64Position = 0;
}

void HCBlock::AttachMemory(vx::stream&& bytes) {
    m_bMemory = true;
    m_memory = std::move(bytes);
    m_u64Position = 0;
}

void HCBlock::AttachFile(FILE* file) {
    if (!file) return;
    CloseFile();
    m_pFile = file;
    m_bAttached = true;
}

FILE* HCBlock::DetachFile() {
    if (!m_bAttached) return nullptr;
    FILE* file = m_pFile;
    m_pFile = nullptr;
    m_bAttached = false;
    return file;
}

void HCBlock::CloseFile() {
    // A lent handle belongs to the lender.
    if (m_pFile && !m_bAttached) std::fclose(m_pFile);
    // A lent pointer is kept even after Close, so DetachFile can still return it.
    if (!m_bAttached) m_pFile = nullptr;
}

bool HCBlock::Open() {
    if (m_bMemory) {
        m_u64Position = 0;
        return true;
    }
    if (m_bAttached) return true;
    CloseFile();
    m_pFile = std::fopen(m_strPath.c_str(), "rb");
    if (!m_pFile) {
        vxsyslog(VXLOG_ERROR, "litetransfer.http", __LINE__,
                 "SessionId[%llu] HCBlock OpenFile Fail FileName[%s]",
                 static_cast<unsigned long long>(m_u64SessionId), m_strPath.c_str());
        return false;
    }
    return true;
}

bool HCBlock::Seek(int64_t offset, int whence) {
    if (!m_bMemory) {
        const int w = whence == kSeekCurrent ? SEEK_CUR : whence == kSeekEnd ? SEEK_END : SEEK_SET;
        return m_pFile && ::fseeko(m_pFile, static_cast<off_t>(offset), w) == 0;
    }
    const int64_t base = whence == kSeekCurrent ? static_cast<int64_t>(m_u64Position)
                         : whence == kSeekEnd   ? static_cast<int64_t>(m_memory.GetSize())
                                                : 0;
    // A negative target leaves the position alone, while one past the end moves it to the end;
    // both return false. A file differs: fseeko accepts offsets past the end.
    const int64_t target = base + offset;
    if (target < 0) return false;
    if (static_cast<uint64_t>(target) > m_memory.GetSize()) {
        m_u64Position = m_memory.GetSize();
        return false;
    }
    m_u64Position = static_cast<uint64_t>(target);
    return true;
}

void HCBlock::Close() {
    if (m_bMemory) {
        m_u64Position = 0;
    } else {
        CloseFile();
    }
}

int64_t HCBlock::GetSize() {
    if (m_bMemory) return static_cast<int64_t>(m_memory.GetSize());
    struct stat st;
    if (!m_pFile || ::fstat(::fileno(m_pFile), &st) != 0) return -1;
    return st.st_size;
}

uint64_t HCBlock::Position() {
    if (m_bMemory) return m_u64Position;
    const off_t pos = m_pFile ? ::ftello(m_pFile) : -1;
    return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

int64_t HCBlock::Read(void* buffer, int64_t size) { return ReadData(buffer, size); }

int64_t HCBlock::ReadData(void* buffer, int64_t size) {
    if (size <= 0) return 0;
    if (!m_bMemory) return m_pFile ? static_cast<int64_t>(std::fread(buffer, 1, size, m_pFile)) : 0;
    // The subtraction relies on the position never exceeding the size. With 10 bytes and position
    // 7, a request for 8 copies 3.
    const uint64_t n = std::min<uint64_t>(size, m_memory.GetSize() - m_u64Position);
    if (n) std::memcpy(buffer, m_memory.GetBuffer() + m_u64Position, n);
    m_u64Position += n;
    return static_cast<int64_t>(n);
}

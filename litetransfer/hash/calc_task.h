// The hash tasks of file hashing: each names the byte ranges of the file it needs and digests the
// chunks the driver reads for it. A task is used by one driver on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

#include "platform/base/buffer.h"

// An inclusive byte range of the data to hash.
struct tag_calc_range {
    uint64_t start;
    uint64_t end;
    bool operator==(const tag_calc_range&) const = default;
};
using CalcRangeList = std::list<tag_calc_range>;

// Hash types: bits of a request mask and each task's type id.
enum : uint32_t {
    kCalcMD5 = 1,
    kCalc10MMD5 = 2,
    kCalcSHA1 = 4,
    kCalcTriSHA1 = 8,
};

// Bytes of a file's head that its 10 MB MD5 covers.
inline constexpr uint64_t kCalc10MBytes = 10002432;
// One sample of the three-part SHA-1.
inline constexpr uint64_t kCalcTriPartBytes = 10485760;

class CCalcTaskBase {
public:
    virtual ~CCalcTaskBase() = default;
    // Appends the ranges the task needs of data of `fileSize` bytes.
    virtual void Init(uint64_t fileSize, CalcRangeList& ranges) = 0;
    // Digests what it needs of `len` bytes read at `pos`; `wantMore` false: no later chunk matters.
    virtual void Update(const uint8_t* data, size_t len, uint64_t pos, bool& wantMore) = 0;
    virtual void Final() = 0;
    // The stored result (empty before Final).
    virtual void GetResult(vx::stream& out) const { out = m_result; }
    virtual uint32_t TypeId() const = 0;

    // The task of one type bit; null for any other value.
    static std::unique_ptr<CCalcTaskBase> Create(uint32_t typeBit);

protected:
    vx::stream m_result;
};

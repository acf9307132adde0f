#include "litetransfer/hash/calc_task.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/base/log.h"

namespace {

// One running digest over OpenSSL's EVP interface.
class CEvpDigest {
public:
    explicit CEvpDigest(const EVP_MD* md) : m_pCtx(EVP_MD_CTX_new()) {
        Check(m_pCtx && EVP_DigestInit_ex(m_pCtx, md, nullptr) == 1);
    }
    ~CEvpDigest() { EVP_MD_CTX_free(m_pCtx); }
    CEvpDigest(const CEvpDigest&) = delete;
    CEvpDigest& operator=(const CEvpDigest&) = delete;

    void Update(const void* data, size_t len) {
        if (len) Check(EVP_DigestUpdate(m_pCtx, data, len) == 1);
    }
    void Final(vx::stream& out) {
        uint8_t digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        Check(EVP_DigestFinal_ex(m_pCtx, digest, &len) == 1);
        out.Assign(digest, len);
    }

private:
    // A digest that cannot run means OpenSSL itself is broken; no caller could recover.
    static void Check(bool ok) {
        if (ok) return;
        vxsyslog(VXLOG_ERROR, "FileHash::CCalcDriver", __LINE__, "digest failed");
        std::abort();
    }

    EVP_MD_CTX* m_pCtx;
};

// MD5 or SHA-1 of every byte of the data.
class CWholeDigestTask : public CCalcTaskBase {
public:
    CWholeDigestTask(const EVP_MD* md, uint32_t typeId) : m_digest(md), m_dwTypeId(typeId) {}
    void Init(uint64_t fileSize, CalcRangeList& ranges) override {
        if (fileSize) ranges.push_back({0, fileSize - 1});
    }
    void Update(const uint8_t* data, size_t len, uint64_t, bool& wantMore) override {
        m_digest.Update(data, len);
        wantMore = true;
    }
    void Final() override { m_digest.Final(m_result); }
    uint32_t TypeId() const override { return m_dwTypeId; }

private:
    CEvpDigest m_digest;
    const uint32_t m_dwTypeId;
};

class CCalcMD5Task : public CWholeDigestTask {
public:
    CCalcMD5Task() : CWholeDigestTask(EVP_md5(), kCalcMD5) {}
};

class CCalcSHA1Task : public CWholeDigestTask {
public:
    CCalcSHA1Task() : CWholeDigestTask(EVP_sha1(), kCalcSHA1) {}
};

class CCalc10MMD5Task : public CCalcTaskBase {
public:
    void Init(uint64_t, CalcRangeList& ranges) override { ranges.push_back({0, kCalc10MBytes - 1}); }
    void Update(const uint8_t* data, size_t len, uint64_t pos, bool& wantMore) override {
        if (pos >= kCalc10MBytes) {
            wantMore = false;
            return;
        }
        m_digest.Update(data, std::min<uint64_t>(len, kCalc10MBytes - pos));
        wantMore = true;
    }
    void Final() override { m_digest.Final(m_result); }
    uint32_t TypeId() const override { return kCalc10MMD5; }

private:
    CEvpDigest m_digest{EVP_md5()};
};

// SHA-1 of the head, middle and tail samples, then the size as 8 bytes, least significant first.
class CCalcTriSHA1Task : public CCalcTaskBase {
public:
    void Init(uint64_t fileSize, CalcRangeList& ranges) override {
        m_u64Size = fileSize;
        // Below twice a sample the parts overlap or would start before 0: they are kept inside the
        // file so the ranges stay valid (the task is meant for files far larger than three samples).
        const uint64_t half = fileSize / 2;
        const uint64_t midStart = half > kCalcTriPartBytes / 2 ? half - kCalcTriPartBytes / 2 : 0;
        const uint64_t tailStart = fileSize > kCalcTriPartBytes ? fileSize - kCalcTriPartBytes : 0;
        m_parts = {{{0, kCalcTriPartBytes - 1},
                    {midStart, midStart + kCalcTriPartBytes - 1},
                    {tailStart, tailStart + kCalcTriPartBytes - 1}}};
        ranges.insert(ranges.end(), m_parts.begin(), m_parts.end());
    }
    void Update(const uint8_t* data, size_t len, uint64_t pos, bool& wantMore) override {
        // Only the bytes inside a part count, so a chunk that straddles a part's edge is cut there.
        const uint64_t end = pos + len;  // exclusive
        for (const tag_calc_range& part : m_parts) {
            const uint64_t from = std::max(pos, part.start);
            const uint64_t to = std::min(end, part.end + 1);
            if (from < to) {
                m_digest.Update(data + (from - pos), to - from);
            }
        }
        wantMore = true;
    }
    void Final() override {
        uint8_t size[8];
        for (int i = 0; i < 8; ++i) size[i] = static_cast<uint8_t>(m_u64Size >> (8 * i));
        m_digest.Update(size, sizeof size);
        m_digest.Final(m_result);
    }
    uint32_t TypeId() const override { return kCalcTriSHA1; }

private:
    CEvpDigest m_digest{EVP_sha1()};
    uint64_t m_u64Size = 0;
    std::array<tag_calc_range, 3> m_parts{};
};

}  // namespace

std::unique_ptr<CCalcTaskBase> CCalcTaskBase::Create(uint32_t typeBit) {
    switch (typeBit) {
        case kCalcMD5:
            return std::make_unique<CCalcMD5Task>();
        case kCalc10MMD5:
            return std::make_unique<CCalc10MMD5Task>();
        case kCalcSHA1:
            return std::make_unique<CCalcSHA1Task>();
        case kCalcTriSHA1:
            return std::make_unique<CCalcTriSHA1Task>();
        default:
            return nullptr;
    }
}

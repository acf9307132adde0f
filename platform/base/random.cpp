#include "platform/base/random.h"

#include <openssl/rand.h>

#include <atomic>
#include <cstdlib>

#include "platform/base/log.h"

namespace vx {
namespace {

std::atomic<RandomSource*> g_source{nullptr};

}  // namespace

RandomSource::~RandomSource() = default;

void SetRandomSource(RandomSource* src) { g_source = src; }

void RandomBytes(uint8_t* out, size_t len) {
    if (len == 0) return;
    if (RandomSource* src = g_source.load()) {
        src->Fill(out, len);
        return;
    }
    // RAND_bytes takes an int length; draw in chunks so any size_t works.
    while (len > 0) {
        const size_t chunk = len < (1u << 30) ? len : (1u << 30);
        if (RAND_bytes(out, static_cast<int>(chunk)) != 1) {
            // Without entropy no nonce or key can be trusted; carrying on would be worse.
            vxsyslog(VXLOG_ERROR, "base.random", __LINE__, "RAND_bytes failed");
            std::abort();
        }
        out += chunk;
        len -= chunk;
    }
}

uint32_t RandomU32() {
    uint8_t b[4];
    RandomBytes(b, sizeof b);
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

FixedRandom::FixedRandom(uint8_t seed) : m_next(seed) {}

FixedRandom::FixedRandom(std::vector<uint8_t> pattern) : m_pattern(std::move(pattern)) {}

void FixedRandom::Fill(uint8_t* out, size_t len) {
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < len; ++i) {
        if (m_pattern.empty()) {
            out[i] = m_next++;
        } else {
            out[i] = m_pattern[m_pos];
            m_pos = (m_pos + 1) % m_pattern.size();
        }
    }
}

}  // namespace vx

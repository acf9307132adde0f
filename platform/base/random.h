// The one source of randomness of the base library (message random words, cipher nonces, keys).
// Production reads the OS CSPRNG; tests install a deterministic source so outputs are byte-exact.
// All functions are thread-safe; an installed source must outlive its installation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vx {

class RandomSource {
public:
    virtual ~RandomSource();
    virtual void Fill(uint8_t* out, size_t len) = 0;
};

// Installs `src` for every later draw; null restores the OS CSPRNG.
void SetRandomSource(RandomSource* src);
void RandomBytes(uint8_t* out, size_t len);
// Four random bytes read big-endian.
uint32_t RandomU32();

// A repeatable source for tests: cycles through `pattern`, or, without one, yields the counter
// seed, seed + 1, ... one byte each (mod 256).
class FixedRandom : public RandomSource {
public:
    explicit FixedRandom(uint8_t seed = 0);
    explicit FixedRandom(std::vector<uint8_t> pattern);
    void Fill(uint8_t* out, size_t len) override;

private:
    std::mutex m_mutex;
    std::vector<uint8_t> m_pattern;
    uint8_t m_next = 0;
    size_t m_pos = 0;
};

}  // namespace vx

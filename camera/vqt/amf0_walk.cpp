/*
 * Walks AMF0 bytes with a cursor, a pointer and the count of bytes left, without building any
 * values. IsWholeAmf0 asks for one top-level value after another until nothing is left; Value
 * recurses for strict array elements and, through Members, for named members. The first failure
 * travels straight up and ends the walk.
 */
#include "camera/vqt/amf0_walk.h"

#include "camera/vqt/test_clock.h"

namespace vqt {
namespace {

// The top value has depth 0 and one at depth 17 is refused, which bounds the recursion on nested
// input.
constexpr int kMaxDepth = 16;

class Walk {
public:
    Walk(const uint8_t* data, size_t size) : m_p(data), m_left(size) {}
    bool AtEnd() const { return m_left == 0; }

    bool Value(int depth) {
        if (depth > kMaxDepth || !Has(1)) return false;
        const uint8_t type = Take(1);
        switch (type) {
        case 0: return Skip(8);                       // number
        case 1: return Skip(1);                       // boolean
        case 2: return Has(2) && Skip(Take(2));       // string
        case 3: return Members(depth);                // object
        case 5: case 6: return true;                  // null, undefined
        // The four count bytes are passed over unused; the end marker alone closes the array.
        case 8: return Skip(4) && Members(depth);     // ECMA array
        case 10: {                                    // strict array
            if (!Has(4)) return false;
            // A huge count cannot run long: each element takes at least its type byte, so the loop
            // fails once the bytes run out.
            for (uint32_t n = Take(4); n > 0; --n) {
                if (!Value(depth + 1)) return false;
            }
            return true;
        }
        case 11: return Skip(10);                     // date
        case 12: return Has(4) && Skip(Take(4));      // long string
        default: return false;
        }
    }

private:
    // Named members up to the end marker 00 00 09.
    bool Members(int depth) {
        for (;;) {
            // Refuses no whole member: the shortest, an empty name and a null, takes 2 + 1 bytes.
            if (!Has(3)) return false;
            if (m_p[0] == 0 && m_p[1] == 0 && m_p[2] == 9) return Skip(3);
            const uint32_t nameLength = Take(2);
            if (!Skip(nameLength) || !Value(depth + 1)) return false;
        }
    }
    bool Has(size_t n) const { return n <= m_left; }
    bool Skip(size_t n) {
        if (!Has(n)) return false;
        m_p += n;
        m_left -= n;
        return true;
    }
    // Reads without a check of its own, so callers must have asked Has(n) first.
    uint32_t Take(int n) {
        const uint32_t v = ReadBigEndian(m_p, n);
        Skip(static_cast<size_t>(n));
        return v;
    }

    const uint8_t* m_p;
    size_t m_left;
};

}  // namespace

bool IsWholeAmf0(const uint8_t* data, size_t size) {
    if (!data) return size == 0;
    Walk walk(data, size);
    while (!walk.AtEnd()) {
        if (!walk.Value(0)) return false;
    }
    return true;
}

}  // namespace vqt

// Splits a fuzz input into chunks, each behind a 2-byte big-endian length (cut short at the
// input's end), so one input drives a sequence of calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vqt::testing {

template <class Fn>
void ForEachChunk(const uint8_t* data, size_t size, Fn&& fn) {
    size_t pos = 0;
    while (pos + 2 <= size) {
        size_t length = static_cast<size_t>(data[pos]) << 8 | data[pos + 1];
        pos += 2;
        if (length > size - pos) length = size - pos;
        fn(data + pos, length);
        pos += length;
    }
}

}  // namespace vqt::testing

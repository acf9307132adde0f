// Hand-written byte vectors for tests: hexadecimal text with spaces allowed between bytes, so a
// literal can follow the fields of the layout it spells out. Throws on anything else.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/base/buffer.h"

namespace core::testing {

inline CBIBuffer Hex(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits += c;
    }
    std::optional<CBIBuffer> bytes = vx::FromHex(digits);
    if (!bytes) throw std::invalid_argument("not a hex byte vector: " + std::string(text));
    return *bytes;
}

}  // namespace core::testing

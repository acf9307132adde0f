// Hand-written byte vectors for the transport's tests: hexadecimal text, spaces allowed between
// bytes, so a literal can follow the fields of the layout it spells out.
#pragma once

#include <cctype>
#include <stdexcept>
#include <string_view>

#include "platform/base/buffer.h"

namespace transport_test {

inline CBIBuffer Hex(std::string_view text) {
    CBIBuffer out;
    int high = -1;
    for (char c : text) {
        if (c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("not hex");
        const int nibble = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = nibble;
        } else {
            out.Append(static_cast<uint8_t>(high << 4 | nibble));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd hex");
    return out;
}

}  // namespace transport_test

// Byte buffers and texts of the base library. Every one owns its bytes and copies them deeply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The growable byte buffer. `tag_bi_buf` and `vx::stream` are the same type under the names the
// core and the lite transfer use for it.
class CBIBuffer {
public:
    CBIBuffer() = default;
    CBIBuffer(const void* data, size_t len) { Assign(data, len); }
    CBIBuffer(std::initializer_list<uint8_t> bytes) : m_bytes(bytes) {}
    explicit CBIBuffer(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    explicit CBIBuffer(std::string_view text) { Assign(text.data(), text.size()); }
    explicit CBIBuffer(size_t len, uint8_t fill = 0) : m_bytes(len, fill) {}

    uint8_t* GetBuffer() { return m_bytes.data(); }
    const uint8_t* GetBuffer() const { return m_bytes.data(); }
    size_t GetSize() const { return m_bytes.size(); }
    bool IsEmpty() const { return m_bytes.empty(); }

    void Assign(const void* data, size_t len) {
        const auto* p = static_cast<const uint8_t*>(data);
        m_bytes.assign(p, p + (p ? len : 0));
    }
    void Append(const void* data, size_t len) {
        const auto* p = static_cast<const uint8_t*>(data);
        if (p) m_bytes.insert(m_bytes.end(), p, p + len);
    }
    void Append(const CBIBuffer& other) { Append(other.GetBuffer(), other.GetSize()); }
    void Append(uint8_t byte) { m_bytes.push_back(byte); }
    void Resize(size_t len) { m_bytes.resize(len); }
    void Clear() { m_bytes.clear(); }

    std::span<const uint8_t> Span() const { return m_bytes; }
    std::string_view View() const { return {reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size()}; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    std::vector<uint8_t>& Bytes() { return m_bytes; }

    auto begin() const { return m_bytes.begin(); }
    auto end() const { return m_bytes.end(); }
    uint8_t operator[](size_t i) const { return m_bytes[i]; }
    uint8_t& operator[](size_t i) { return m_bytes[i]; }
    bool operator==(const CBIBuffer&) const = default;

private:
    std::vector<uint8_t> m_bytes;
};

using tag_bi_buf = CBIBuffer;

// UTF-8 texts of the core. They hold bytes, not checked for validity.
using bi_str_utf8 = std::string;
using tag_bi_str = std::string;

namespace vx {

using strutf8 = std::string;
using strutf16 = std::u16string;
using stream = CBIBuffer;

// Appends the UTF-8 form of a valid code point.
void AppendUtf8(char32_t cp, std::string& out);
// Conversions between UTF-8 and UTF-16; malformed input becomes U+FFFD.
strutf16 Utf8ToUtf16(std::string_view text);
strutf8 Utf16ToUtf8(std::u16string_view text);

// Lower-case hexadecimal text of bytes, two characters a byte.
std::string ToHex(std::span<const uint8_t> bytes);
// The bytes of hexadecimal text (either case, high digit first); nullopt for an odd length or a
// character that is not a hex digit.
std::optional<CBIBuffer> FromHex(std::string_view text);

}  // namespace vx

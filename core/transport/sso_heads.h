// The heads of an SSO frame, each a small record with its wire form: `SSOBasicHead` (the outer part,
// in the clear), `SSOClientReqHead` (the request head), `SSOServerRspHead` (the reply head) and
// `SSOBusinessBody` (the body after either head). Integers are big-endian and every length field
// counts its own bytes. Writers fill memory the caller sized with `Size()`; readers check every
// length against the bytes left. Plain values: no lock, no thread of their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

class CBIPack;

// How a head's read ended: kShort when its first length field is missing, kLenTooLong or
// kLenTooShort when that field does not fit, kMalformed when a later field does not.
enum class SSOReadResult { kOk, kShort, kLenTooLong, kLenTooShort, kMalformed };

struct SSOBasicHead {
    uint32_t dwLen = 0;  // the whole frame
    uint8_t cKeyType = 0;
    std::span<const uint8_t> ticket;  // request frames only
    std::string_view id;              // request frames only: the tiny id as decimal text

    // Of a request frame: dwLen, 2000, the key type, the ticket field, 0x15 and the id field.
    size_t Size() const;
    uint8_t* Write(uint8_t* p) const;
    // Of a reply frame, whose outer part differs: dwLen, a word, the key type, a byte and one
    // length-prefixed field, all skipped but the key type. Reads from the frame's first byte.
    bool Read(CBIPack& reader);
};

struct SSOClientReqHead {
    uint32_t dwSeq = 0;  // wCmd in the low half, wSeq in the high half
    std::array<uint8_t, 16> productBlock{};
    std::span<const uint8_t> headExtra;
    std::string_view serviceCmd;
    std::span<const uint8_t> clientId;

    // dwReqHeadLen: 50 and the six variable fields.
    size_t Size() const;
    uint8_t* Write(uint8_t* p) const;
};

struct SSOServerRspHead {
    uint32_t dwRspHeadLen = 0;
    uint32_t dwSeq = 0;
    std::string_view serviceCmd;  // points into the bytes read
    uint32_t dwCompressFlag = 0;

    // The head's size is that of the fields read, not dwRspHeadLen, which is only checked.
    SSOReadResult Read(CBIPack& reader);
};

struct SSOBusinessBody {
    uint32_t dwBusiBufLen = 0;  // the body and this field
    std::span<const uint8_t> body;

    static size_t Size(size_t bodyLen) { return 4 + bodyLen; }
    // The length field alone; the caller places the body after it.
    static uint8_t* WriteLen(uint8_t* p, size_t bodyLen);
    SSOReadResult Read(CBIPack& reader);
};

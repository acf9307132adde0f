/*
 * Turns the head records into wire bytes and back. Each writer returns the position after its last
 * byte, so the calls chain, and none checks the room: the memory must match Size(). Each
 * successful read leaves the reader at the first byte of the next record, and the strings and
 * spans it sets are views, valid only while the bytes read are.
 */
#include "core/transport/sso_heads.h"

#include <cstring>

#include "platform/base/pack.h"

namespace {

constexpr uint32_t kFrameVersion = 2000;
constexpr uint8_t kIdMarker = 0x15;
constexpr uint32_t kClientAppId = 0x20029464;
constexpr std::string_view kCookie = "Cookie";
constexpr std::string_view kKsid = "KSID";
constexpr std::string_view kVersionText = "::D1.0";
constexpr size_t kLenField = 4;
constexpr size_t kOuterFixedLen = 18;    // dwLen, 2000, key type, ticket length, 0x15, id length
// 4 + 4 + 4 + 16 bytes up to the product block, five length fields of 4 and one of 2. It must
// change together with Write.
constexpr size_t kReqHeadFixedLen = 50;  // the head without its six variable fields

// Shifting gives big-endian bytes on any machine.
uint8_t* PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
    return p + 4;
}

uint8_t* PutBytes(uint8_t* p, const void* data, size_t len) {
    // An empty view may have a null pointer, which memcpy must not get even for length 0.
    if (len) std::memcpy(p, data, len);
    return p + len;
}

// "Cookie" becomes 00 00 00 0a and its six bytes.
uint8_t* PutField(uint8_t* p, const void* data, size_t len) {
    return PutBytes(PutU32(p, static_cast<uint32_t>(len + kLenField)), data, len);
}

// A field whose u32 length counts itself; false when it is malformed or runs past the end.
bool GetField(CBIPack& reader, std::string_view* out) {
    uint32_t len = 0;
    // The lower bound is tested first so the subtraction cannot wrap, and subtracting avoids the
    // overflow an addition could bring: 0xffffffff is compared as 0xfffffffb and refused.
    if (!reader.GetU32(len) || len < kLenField || len - kLenField > reader.Remaining()) return false;
    if (out) *out = {reinterpret_cast<const char*>(reader.Current()), len - kLenField};
    return reader.Skip(len - kLenField);
}

}  // namespace

size_t SSOBasicHead::Size() const { return kOuterFixedLen + ticket.size() + id.size(); }

uint8_t* SSOBasicHead::Write(uint8_t* p) const {
    p = PutU32(p, dwLen);
    p = PutU32(p, kFrameVersion);
    *p++ = cKeyType;
    p = PutField(p, ticket.data(), ticket.size());
    *p++ = kIdMarker;
    return PutField(p, id.data(), id.size());
}

// The chain follows the wire order and stops at the first value that is missing.
bool SSOBasicHead::Read(CBIPack& reader) {
    uint32_t word = 0;
    uint8_t skipped = 0;
    return reader.GetU32(dwLen) && reader.GetU32(word) && reader.GetU8(cKeyType) && reader.GetU8(skipped) &&
           GetField(reader, nullptr);
}

// For the default command with no extra field or client identifier: 50 + 24 + 6 + 4 + 6 = 90.
size_t SSOClientReqHead::Size() const {
    return kReqHeadFixedLen + headExtra.size() + serviceCmd.size() + kCookie.size() + clientId.size() +
           kKsid.size() + kVersionText.size();
}

uint8_t* SSOClientReqHead::Write(uint8_t* p) const {
    p = PutU32(p, static_cast<uint32_t>(Size()));
    p = PutU32(p, dwSeq);
    p = PutU32(p, kClientAppId);
    p = PutBytes(p, productBlock.data(), productBlock.size());
    p = PutField(p, headExtra.data(), headExtra.size());
    p = PutField(p, serviceCmd.data(), serviceCmd.size());
    p = PutField(p, kCookie.data(), kCookie.size());
    p = PutField(p, clientId.data(), clientId.size());
    p = PutField(p, kKsid.data(), kKsid.size());
    // The one length field of 16 bits.
    const size_t versionLen = 2 + kVersionText.size();
    *p++ = static_cast<uint8_t>(versionLen >> 8);
    *p++ = static_cast<uint8_t>(versionLen);
    return PutBytes(p, kVersionText.data(), kVersionText.size());
}

SSOReadResult SSOServerRspHead::Read(CBIPack& reader) {
    // Taken before the length is read, because dwRspHeadLen counts its own four bytes.
    const size_t part = reader.Remaining();
    if (!reader.GetU32(dwRspHeadLen)) return SSOReadResult::kShort;
    if (dwRspHeadLen > part) return SSOReadResult::kLenTooLong;
    if (dwRspHeadLen < kLenField) return SSOReadResult::kLenTooShort;
    uint32_t word = 0;
    if (!reader.GetU32(dwSeq) || !reader.GetU32(word) || !GetField(reader, nullptr) ||
        !GetField(reader, &serviceCmd) || !GetField(reader, nullptr) || !reader.GetU32(dwCompressFlag)) {
        return SSOReadResult::kMalformed;
    }
    return SSOReadResult::kOk;
}

uint8_t* SSOBusinessBody::WriteLen(uint8_t* p, size_t bodyLen) {
    return PutU32(p, static_cast<uint32_t>(bodyLen + kLenField));
}

SSOReadResult SSOBusinessBody::Read(CBIPack& reader) {
    const size_t rest = reader.Remaining();
    if (!reader.GetU32(dwBusiBufLen)) return SSOReadResult::kShort;
    if (dwBusiBufLen > rest) return SSOReadResult::kLenTooLong;
    if (dwBusiBufLen < kLenField) return SSOReadResult::kLenTooShort;
    body = {reader.Current(), dwBusiBufLen - kLenField};
    // Cannot run past the end, as the length was checked against rest above.
    reader.Skip(body.size());
    return SSOReadResult::kOk;
}

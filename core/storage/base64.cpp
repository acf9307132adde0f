/*
 * Turns bytes into Base64 text and back, working only on the caller's arguments. Both directions
 * check up front that the output holds the largest possible result, so the loops write without
 * bounds checks. The encoder cuts 24-bit groups into four table characters; the decoder looks each
 * character up with SextetOf and emits a byte as soon as eight bits are there. On failure the
 * caller's capacity stays as it was.
 */
#include "core/storage/base64.h"

#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "smartdevice.base64";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, -1 for any other character.
int SextetOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == ' ') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

int Base64Encode(const uint8_t* data, uint32_t length, char* output, uint32_t* capacity) {
    if ((!data && length != 0) || !output || !capacity) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "Base64Encode: missing buffer");
        return -1;
    }
    // Keeps 4 * ((length + 2) / 3) + 1 within 32 bits; the 64-bit sum stops length + 2 itself from
    // wrapping to a small number.
    if (uint64_t{length} + 2 >= 0xC0000000u) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "Base64Encode: %u bytes is too long", length);
        return -1;
    }
    const uint32_t chars = 4 * ((length + 2) / 3);
    if (*capacity < chars + 1) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "Base64Encode: capacity %u below %u", *capacity, chars + 1);
        return -1;
    }
    char* out = output;
    uint32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t group = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
        *out++ = kAlphabet[group >> 18];
        *out++ = kAlphabet[(group >> 12) & 0x3F];
        *out++ = kAlphabet[(group >> 6) & 0x3F];
        *out++ = kAlphabet[group & 0x3F];
    }
    // One or two bytes are left and zero bits fill the group: "f" is 0x66, the group 0x660000,
    // which gives indices 25 and 32 and so "Zg==".
    if (const uint32_t rest = length - i; rest != 0) {
        const uint32_t group = uint32_t{data[i]} << 16 | (rest == 2 ? uint32_t{data[i + 1]} << 8 : 0);
        *out++ = kAlphabet[group >> 18];
        *out++ = kAlphabet[(group >> 12) & 0x3F];
        *out++ = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        *out++ = '=';
    }
    *out = '\0';
    *capacity = chars;
    return 0;
}

int Base64Decode(const char* text, uint32_t length, uint8_t* output, uint32_t* capacity) {
    if ((!text && length != 0) || !output || !capacity) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "Base64Decode: missing buffer");
        return -1;
    }
    // The sum is 64-bit so that a length of 0xFFFFFFFF does not wrap to 0.
    if (*capacity < uint64_t{length} + 1) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "Base64Decode: capacity %u below %u + 1", *capacity, length);
        return -1;
    }
    uint32_t written = 0;
    uint32_t inGroup = 0;  // characters of the current group of four read so far
    uint32_t bits = 0;
    for (uint32_t i = 0; i < length && text[i] != '\0'; ++i) {
        if (text[i] == '=') {
            if (inGroup < 2) {
                // Text from a peer: the caller reports the failure as it sees fit.
                vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "Base64Decode: misplaced \"=\" at %u", i);
                return -1;
            }
            break;
        }
        const int sextet = SextetOf(text[i]);
        // A skipped character leaves inGroup alone, so a line break inside a group does not shift
        // it.
        if (sextet < 0) continue;
        // For "Zg", 25 and then 32 give 1632; the shift by 4 leaves 102, which is "f".
        bits = bits << 6 | static_cast<uint32_t>(sextet);
        // Every character after the first of a group completes one more byte.
        if (inGroup != 0) output[written++] = static_cast<uint8_t>(bits >> (6 - 2 * inGroup));
        inGroup = (inGroup + 1) % 4;
        if (inGroup == 0) bits = 0;
    }
    output[written] = 0;
    *capacity = written;
    return 0;
}

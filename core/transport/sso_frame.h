// SSO frames around the CS packets when the channel manager frames: `CSSOFramer` builds request
// frames, `UnpackSSOResponse` reads reply frames. Every integer is big-endian and every length field
// counts its own bytes. Used on "Main" only (by the channel manager); no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/session/app_info.h"
#include "platform/base/buffer.h"

// The service command of a request frame whose caller gave none.
inline constexpr const char* kSSODefaultServiceCmd = "kulogin_device.trans_emp";

// A reply body that inflates beyond this is refused: a small hostile frame must not make the core
// allocate without limit, and no reply of the back end comes near it.
inline constexpr size_t kSSOMaxInflatedBody = 16 * 1024 * 1024;

// The initial SSO key, which is also the fixed key of replies of key type 2: the setting
// "sso.initial_key" (hexadecimal), 16 built-in bytes by default.
CBIBuffer GetSSOInitialKey();

class CSSOFramer {
public:
    // One request frame around `body`: the ticket in the clear, then the request head and the body
    // enciphered with `key` (in the clear when `key` is empty), written into `out` (its earlier
    // bytes replaced, its room reused). False, with a log line, when the cipher refuses the key
    // (`out` then empty) or the frame would not fit its length fields (`out` untouched). `body`
    // must not lie in `out`.
    bool PackSSORequest(const CBIBuffer& ticket, const CBIBuffer& key, const CBIBuffer& headExtra,
                        const bi_str_utf8& serviceCmd, uint32_t seqWord, const uint8_t* body, uint32_t len,
                        const tag_st_app_info& info, CBIBuffer& out);

private:
    // The product block and the client identifier, fixed for the process once known.
    void UpdateIdentity(const tag_st_app_info& info);

    // The decimal text of the last tiny id framed, which rarely changes.
    uint64_t m_u64IdOfText = 0;
    std::array<char, 24> m_idText{'0'};
    size_t m_nIdTextLen = 1;

    std::array<uint8_t, 16> m_productBlock{};
    bool m_bProductSet = false;
    CBIBuffer m_bufClientId;
};

// Reads one reply frame: deciphers it with `ssoKey` (key type 1; in the clear when empty) or with
// `fixedKey` (key type 2), hands out the reply head's service command and sequence word and returns
// the business body, inflated when the head says it is compressed. Every malformed frame, a body
// that does not inflate included, gives an empty body and a log line.
CBIBuffer UnpackSSOResponse(const uint8_t* frame, uint32_t len, const CBIBuffer& ssoKey,
                            const CBIBuffer& fixedKey, bi_str_utf8* serviceCmd, uint32_t* seqWord);

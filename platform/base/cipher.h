// The base library's symmetric cipher: AES-128-CCM, output = 8-byte random nonce, ciphertext,
// 10-byte tag, so exactly 18 bytes longer than the input; decryption fails on a wrong key or any
// changed byte. A null key means no cipher: the input is copied unchanged. Keys arrive from the
// wire, so a key that is not 16 bytes is refused. The nonce comes from the injectable random
// source. Thread-safe; input and output must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/buffer.h"

size_t ek_symmetry_encrypt2_len(size_t inLen);

// `*outLen` is the capacity of `out` on entry and the bytes written on success.
bool ek_symmetry_encrypt2(const uint8_t* in, size_t inLen, const uint8_t* key, size_t keyLen, uint8_t* out,
                          size_t* outLen);
bool ek_symmetry_decrypt2(const uint8_t* in, size_t inLen, const uint8_t* key, size_t keyLen, uint8_t* out,
                          size_t* outLen);

// A null or empty key copies. `out` is replaced only on success.
bool ek_symmetry_encrypt2(const CBIBuffer& in, const CBIBuffer* key, CBIBuffer& out);
bool ek_symmetry_decrypt2(const CBIBuffer& in, const CBIBuffer* key, CBIBuffer& out);

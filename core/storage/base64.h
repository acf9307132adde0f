// The core's Base64 codec: the standard alphabet with "=" padding and no line breaks, over
// caller-owned buffers. Both functions return 0 on success and -1 on failure; they are pure and
// safe to call from any thread.
#pragma once

#include <cstdint>

// Writes the text of `data` and a terminating zero byte to `output`. `capacity` holds the size of
// `output` on entry and the number of characters written (without the zero byte) on success. Fails
// when `capacity` cannot hold the 4 × ((length + 2) / 3) characters and the zero byte.
int Base64Encode(const uint8_t* data, uint32_t length, char* output, uint32_t* capacity);

// Decodes `text` up to the first "=", the first zero byte or `length`, skipping characters outside
// the alphabet and reading a space as "+" (a "+" that went through form decoding). Writes the bytes
// and a terminating zero byte to `output`; `capacity` holds the size of `output` on entry, which must
// be at least length + 1, and the number of bytes decoded on success. Fails when "=" starts a group
// of four characters or follows only its first character.
int Base64Decode(const char* text, uint32_t length, uint8_t* output, uint32_t* capacity);

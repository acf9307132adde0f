// Checks AMF0 data before librtmp decodes it: every value whole inside the bytes, objects and
// ECMA arrays closed by their end marker, at most 16 levels deep, and only the value kinds a
// script tag's metadata uses (number, boolean, string, object, null, undefined, ECMA array, strict
// array, date, long string). librtmp's decoder loses the members of a nested value it fails on, so
// only data that passes is handed to it. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vqt {

// True when `size` bytes are a sequence of whole values (top level, without names).
bool IsWholeAmf0(const uint8_t* data, size_t size);

}  // namespace vqt

#include "platform/base/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/base/log.h"

namespace vx {
namespace {

constexpr const char* kTag = "base.inflate";
// 15: the largest window; +32: detect a zlib or gzip header.
constexpr int kWindowBitsAuto = 15 + 32;

}  // namespace

bool Inflate(const uint8_t* in, size_t len, CBIBuffer& out, size_t maxOut) {
    if (!in || len == 0 || len > UINT_MAX) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "inflate: no input, or %zu bytes is too long", len);
        return false;
    }
    z_stream zs{};
    if (inflateInit2(&zs, kWindowBitsAuto) != Z_OK) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "inflate: inflateInit2 failed");
        return false;
    }
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = static_cast<uInt>(len);
    CBIBuffer result;
    // Room for one byte past the limit shows an over-long output. Grows geometrically from a guess.
    const size_t ceiling = maxOut < SIZE_MAX ? maxOut + 1 : maxOut;
    size_t capacity = std::min<size_t>(std::max<size_t>(len * 4, 256), ceiling);
    int rc = Z_OK;
    while (rc == Z_OK && result.GetSize() <= maxOut) {
        const size_t produced = result.GetSize();
        if (produced == capacity) capacity = std::min<size_t>(capacity * 2, ceiling);
        const size_t room = std::min<size_t>(capacity - produced, UINT_MAX);
        result.Resize(produced + room);
        zs.next_out = result.GetBuffer() + produced;
        zs.avail_out = static_cast<uInt>(room);
        // With room to write, Z_BUF_ERROR means the input ended mid-stream: the loop ends.
        rc = inflate(&zs, Z_NO_FLUSH);
        result.Resize(produced + room - zs.avail_out);
    }
    const size_t trailing = zs.avail_in;
    inflateEnd(&zs);
    if (result.GetSize() > maxOut) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "inflate: output exceeds the limit of %zu bytes", maxOut);
        return false;
    }
    if (rc != Z_STREAM_END || trailing != 0) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "inflate: corrupt or truncated input of %zu bytes (zlib %d)",
                 len, rc);
        return false;
    }
    out = std::move(result);
    return true;
}

}  // namespace vx

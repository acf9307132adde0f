/*
 * Hashes one contiguous range in a single pass, with a context local to the call.
 */
#include "core/storage/md5_digest.h"

#include "platform/base/md5.h"

void MD5Digest(uint8_t out[16], const void* data, size_t len) {
    MD5_CTX_VX ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, data, len);
    MD5_Final(out, &ctx);
}

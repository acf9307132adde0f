// Deciphers arbitrary bytes with a fixed key, then with a key taken from the input (any length);
// nothing may decipher to more than its input less the 18 bytes of growth.
#include <cstdlib>

#include "platform/base/cipher.h"
#include "platform/base/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const CBIBuffer fixed(16, 0x5a);
    CBIBuffer plain;
    if (ek_symmetry_decrypt2(CBIBuffer(data, size), &fixed, plain) && plain.GetSize() + 18 != size)
        std::abort();
    if (size == 0) return 0;
    const size_t keyLen = data[0] % 20;  // 16 is the only length accepted
    if (size < 1 + keyLen) return 0;
    const CBIBuffer key(data + 1, keyLen);
    const CBIBuffer sealed(data + 1 + keyLen, size - 1 - keyLen);
    if (ek_symmetry_decrypt2(sealed, &key, plain) && keyLen == 16 &&
        plain.GetSize() + 18 != sealed.GetSize()) {
        std::abort();
    }
    return 0;
}

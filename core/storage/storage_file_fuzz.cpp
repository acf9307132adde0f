// The info storage's readers of files others may have written: arbitrary bytes as a database file
// (deciphered with a fixed key, then loaded as a tree, as the store opens one) and as the key file.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/storage/storage_key.h"
#include "platform/base/bundle.h"
#include "platform/base/cipher.h"
#include "platform/base/file.h"
#include "platform/base/log.h"

namespace {

std::string g_dir;

bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::fwrite(data, 1, size, file);
    return std::fclose(file) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    char tmpl[] = "/tmp/nex_storage_fuzz.XXXXXX";
    if (::mkdtemp(tmpl)) g_dir = tmpl;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_dir.empty()) return 0;
    const std::string db = g_dir + "/A.db";
    const CBIBuffer key(16, 0x3c);
    CBIBuffer sealed, plain;
    if (WriteInput(db, data, size) && vx::io::ReadWholeFile(db, sealed) &&
        ek_symmetry_decrypt2(sealed, &key, plain)) {
        std::unique_ptr<CBIBundle> tree = bi_create_bundler();
        tree->Load(plain);
    }
    // The enciphered form of the input too, so the tree loader sees it behind a valid seal.
    if (ek_symmetry_encrypt2(CBIBuffer(data, size), &key, sealed) &&
        ek_symmetry_decrypt2(sealed, &key, plain)) {
        std::unique_ptr<CBIBundle> tree = bi_create_bundler();
        tree->Load(plain);
    }
    const std::string keyFile = g_dir + "/.keyfile";
    CBIBuffer secret;
    if (WriteInput(keyFile, data, size) &&
        LoadOrCreateStorageSecret(keyFile, secret) == StorageSecret::kLoaded && secret.GetSize() != 32) {
        std::abort();
    }
    return 0;
}

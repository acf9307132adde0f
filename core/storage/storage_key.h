// The per-install secret the info databases' keys derive from: 32 random bytes in a key file
// readable only by the user, created on first use, so no key is built in or guessable from the
// account. A key file that exists is never replaced: databases made with it may exist.
// Not thread-safe: the info storage calls these under its lock.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/buffer.h"

enum class StorageSecret {
    kLoaded,      // read from the key file
    kCreated,     // there was no key file; a new one was written
    kNotCreated,  // there was no key file and none could be written (disk full, read-only): retry later
    kUnusable,    // the key file exists but cannot be read or is damaged: kept, and nothing may be saved
};

// Reads the secret from `path`, or makes a new key file (mode 0600) when there is none. Every
// outcome but kLoaded and kCreated leaves `secret` untouched and logs the failing call.
StorageSecret LoadOrCreateStorageSecret(const std::string& path, CBIBuffer& secret);

// The 16-byte key of the database named `label`: the first half of HMAC-SHA-256(secret, label).
CBIBuffer DeriveStorageKey(const CBIBuffer& secret, std::string_view label);

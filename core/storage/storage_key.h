// The per-install secret the info databases' keys derive from: 32 random bytes in a key file
// readable only by the user, created on first use, so no key is built in or guessable from the
// account. Not thread-safe: the info storage calls these under its lock.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/buffer.h"

// Reads the secret from `path`; when the file is missing or damaged, writes a new one there (mode
// 0600) and sets `created`. False, with a log line, when an existing file cannot be read or a new
// one cannot be written: no key can be trusted then.
bool LoadOrCreateStorageSecret(const std::string& path, CBIBuffer& secret, bool& created);

// The 16-byte key of the database named `label`: the first half of HMAC-SHA-256(secret, label).
CBIBuffer DeriveStorageKey(const CBIBuffer& secret, std::string_view label);

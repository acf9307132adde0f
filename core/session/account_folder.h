// The signed-in account's folder for small files, "<root>/<tiny id>/file". Thread-safe.
#pragma once

#include "platform/base/buffer.h"

// The local path of the file stored under `fileKey` (named by the key's hash name), creating the
// folders on the way; false before the core has a root folder or a tiny id, or for an empty key.
bool EnsureAccountFolder(const bi_str_utf8& fileKey, bi_str_utf8& outPath);

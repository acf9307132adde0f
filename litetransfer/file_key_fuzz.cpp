// Feeds arbitrary bytes to the file-key reader, and what it reads back to the writer.
#include <cstddef>
#include <cstdint>

#include "litetransfer/file_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto key = LiteTransfer::ParseFileKey(data, static_cast<uint32_t>(size));
    if (key) LiteTransfer::SerializeFileKey(*key);
    return 0;
}

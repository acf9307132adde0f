// Feeds arbitrary bytes to the WAV reader; whatever it takes holds no more samples than the bytes.
#include <cstdlib>

#include "platform/host/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto wav = host::ParseWav(data, size);
    if (wav && wav->samples.size() * 2 > size) std::abort();
    return 0;
}

// Loads arbitrary bytes as a settings file and reads a few keys back in every form.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/base/log.h"
#include "platform/base/settings.h"

namespace {

std::string g_path;

}  // namespace

// Creates one temporary file for the process; each input overwrites it by name, so the descriptor
// is not kept.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    char tmpl[] = "/tmp/nex_settings_fuzz.XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    g_path = tmpl;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(g_path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    vx::Settings& settings = vx::Settings::Instance();
    // The store outlives each input and Load merges into it, so without clearing, a result would
    // depend on the inputs before it.
    settings.Clear();
    settings.Load(g_path);
    for (const char* key : {"a", "server.port", "key"}) {
        (void)settings.GetString(key, "");
        (void)settings.GetInt(key, 0);
        (void)settings.GetHex(key, {});
    }
    return 0;
}

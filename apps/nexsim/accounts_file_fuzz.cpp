// Reads arbitrary bytes as nexsim's accounts file.
#include <sstream>
#include <string>

#include "apps/nexsim/accounts_file.h"
#include "platform/base/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The explicit size keeps zero bytes inside the input from ending it early.
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    sim::Backend backend;
    sim::LoginService login(backend);
    std::string error;
    // The result is ignored because a rejected file is as ordinary an outcome as an accepted one.
    apps::LoadAccounts(in, "fuzz", login, error);
    return 0;
}

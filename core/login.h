// The login: signs the account in to the device back end. So far only the server-time query.
#pragma once

#include <cstdint>

class CLogin {
public:
    // 0 while no login context exists, else the current time.
    static uint32_t GetServerTime();
};

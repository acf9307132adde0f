// The process-wide proxy of the base library's connections: type, host, port and credentials.
// Thread-safe; the password is never logged.
#pragma once

#include <cstdint>
#include <string>

void VXSetGlobalProxyInfo(int type, const std::string& host, uint16_t port, const std::string& user,
                          const std::string& password);
// Any output may be null. Before the first set: type 0, empty texts, port 0.
void VXGetGlobalProxyInfo(int* type, std::string* host, uint16_t* port, std::string* user,
                          std::string* password);

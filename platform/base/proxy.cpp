/*
 * Keeps one proxy setting for the whole process, replaced and read as a unit. Both functions copy
 * under the same mutex, so a reader never gets the host of one setting with the password of
 * another.
 */
#include "platform/base/proxy.h"

#include <mutex>

#include "platform/base/log.h"

namespace {

struct ProxyInfo {
    int type = 0;
    std::string host;
    uint16_t port = 0;
    std::string user;
    std::string password;
};

std::mutex g_mutex;
ProxyInfo g_proxy;

}  // namespace

void VXSetGlobalProxyInfo(int type, const std::string& host, uint16_t port, const std::string& user,
                          const std::string& password) {
    {
        std::lock_guard lock(g_mutex);
        g_proxy = {type, host, port, user, password};
    }
    // Logs from the arguments after the lock is released, so readers do not wait for the log. Of
    // the password, only the length is given.
    vxsyslog(VXLOG_INFO, "base.proxy", __LINE__, "proxy set: type %d, %s:%u, user %s, password of %zu bytes",
             type, host.c_str(), port, user.c_str(), password.size());
}

void VXGetGlobalProxyInfo(int* type, std::string* host, uint16_t* port, std::string* user,
                          std::string* password) {
    std::lock_guard lock(g_mutex);
    if (type) *type = g_proxy.type;
    if (host) *host = g_proxy.host;
    if (port) *port = g_proxy.port;
    if (user) *user = g_proxy.user;
    if (password) *password = g_proxy.password;
}

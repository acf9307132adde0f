#include "platform/base/block_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

int vxsocket_create_block() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool vxsocket_connect(int sock, uint32_t ip, uint16_t port) {
    if (sock < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(ip);
    int rc = 0;
    do {
        rc = ::connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

int vxsocket_send(int sock, const void* data, size_t len) {
    const auto* p = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < len) {
        const ssize_t n = ::send(sock, p + sent, len - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        sent += static_cast<size_t>(n);
    }
    return static_cast<int>(sent);
}

int vxsocket_recv(int sock, void* data, size_t len) {
    for (;;) {
        const ssize_t n = ::recv(sock, data, len, 0);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : static_cast<int>(n);
    }
}

void vxsocket_shutdown(int sock) {
    if (sock >= 0) ::shutdown(sock, SHUT_RDWR);
}

void vxsocket_close(int sock) {
    if (sock >= 0) ::close(sock);
}

int vxsocket_lasterror() { return errno; }

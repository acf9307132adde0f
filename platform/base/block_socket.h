// Blocking TCP sockets of the base library, for a worker thread that owns one connection (the
// small-file transfer). Addresses are IPv4 in host byte order, as the network helpers give them.
// A socket is used by one thread at a time; the functions are thread-safe otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

// A handle, or -1. Made blocking, without a time of its own: whoever needs a deadline shuts it
// down from another thread (vxsocket_shutdown), which ends a blocked call on it.
int vxsocket_create_block();
bool vxsocket_connect(int sock, uint32_t ip, uint16_t port);
// The bytes sent (all of them unless the connection failed), or -1.
int vxsocket_send(int sock, const void* data, size_t len);
// The bytes received, 0 when the peer closed, -1 on an error.
int vxsocket_recv(int sock, void* data, size_t len);
// Ends both directions at once; the handle stays valid until closed. Any thread.
void vxsocket_shutdown(int sock);
void vxsocket_close(int sock);
// The error of the calling thread's last failed call.
int vxsocket_lasterror();

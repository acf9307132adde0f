// The base library's one network thread: a Boost.Asio io_context for the I/O of owners that are no
// I/O task, such as the HTTP server. Created on first use and never stopped; its users re-post what
// it reports to their own tasks, so nothing but their I/O internals runs here. The TCP sockets of
// tcp_socket.h do not use it: their owner task waits on them itself.
#pragma once

#include <boost/asio/io_context.hpp>

namespace vx {

boost::asio::io_context& NetIoContext();

}  // namespace vx

// The base library's one network thread: a Boost.Asio io_context that every socket of the process
// does its I/O on. Created on first use and never stopped; socket owners re-post what it reports to
// their own tasks, so nothing but the sockets' internals runs here.
#pragma once

#include <boost/asio/io_context.hpp>

namespace vx {

boost::asio::io_context& NetIoContext();

}  // namespace vx

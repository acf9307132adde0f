#include "platform/base/net_thread.h"

#include <signal.h>

#include <boost/asio/executor_work_guard.hpp>
#include <thread>

namespace vx {

namespace {

struct NetThread {
    boost::asio::io_context io{1};
    // Keeps run() going while no socket has work.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
};

}  // namespace

boost::asio::io_context& NetIoContext() {
    // Lives until the process ends, like the tasks whose sockets use it.
    static NetThread* net = [] {
        auto* thread = new NetThread;
        std::thread([thread] {
            // A peer that goes away fails the write to it, never the process: sendfile, unlike
            // send, has no flag that keeps the signal back.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            thread->io.run();
        }).detach();
        return thread;
    }();
    return net->io;
}

}  // namespace vx

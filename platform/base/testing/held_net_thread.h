// Test helper: holds the base library's network thread still, so that a test can order what owners
// do against what the network thread has started or not yet started. Not for production code.
#pragma once

#include <boost/asio/post.hpp>

#include "platform/base/net_thread.h"
#include "platform/base/sync.h"

namespace vx::testing {

class HeldNetThread {
public:
    HeldNetThread() {
        boost::asio::post(vx::NetIoContext(), [this] {
            m_blocked.Signal();
            m_release.Wait();
        });
        m_blocked.Wait();
    }
    HeldNetThread(const HeldNetThread&) = delete;
    HeldNetThread& operator=(const HeldNetThread&) = delete;
    // Lets it go; returns once it ran what was queued meanwhile and what that queued in turn.
    void ReleaseAndDrain() {
        m_release.Signal();
        CVXEvent drained;
        boost::asio::post(vx::NetIoContext(),
                          [&] { boost::asio::post(vx::NetIoContext(), [&] { drained.Signal(); }); });
        drained.Wait();
    }

private:
    CVXEvent m_blocked, m_release;
};

}  // namespace vx::testing

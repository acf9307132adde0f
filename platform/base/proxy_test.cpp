/*
 * Sets a proxy, reads it back and searches the log records for the password.
 */
#include "platform/base/proxy.h"

#include <gtest/gtest.h>

#include "platform/base/log.h"

namespace {

TEST(ProxyTest, KeepsWhatWasSetAndNeverLogsThePassword) {
    // The capture must exist before the set call, whose log line is the one to examine.
    vx::LogCapture log;
    VXSetGlobalProxyInfo(2, "proxy.lan", 3128, "alice", "s3cret-pass");
    int type = 0;
    std::string host, user, password;
    uint16_t port = 0;
    VXGetGlobalProxyInfo(&type, &host, &port, &user, &password);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(host, "proxy.lan");
    EXPECT_EQ(port, 3128);
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password, "s3cret-pass");
    VXGetGlobalProxyInfo(nullptr, nullptr, nullptr, nullptr, nullptr);  // every output optional
    // Searching for just a part of the password also catches a shortened copy.
    for (const auto& r : log.Records()) EXPECT_EQ(r.text.find("s3cret"), std::string::npos) << r.text;
}

}  // namespace

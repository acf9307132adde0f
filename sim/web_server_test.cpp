/*
 * Drives the server with real HTTP requests over loopback and checks its replies, counters and
 * request list. Send opens a connection for each request and returns the parts of the reply the
 * tests compare. Each test that sends requests makes its own WebServer, so icon versions, counts
 * and CGI tickets start at zero, and the totals at the end of a test depend on every request sent
 * before them.
 */
#include "sim/web_server.h"

#include <gtest/gtest.h>

// clang-format off
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on
#include <atomic>
#include <chrono>
#include <thread>

namespace {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

struct Reply {
    unsigned status = 0;
    std::string body, lastModified;
};

// Blocks until the whole reply is in, so a held request keeps its caller waiting and has to run on
// a thread of its own. The network calls take no error code and throw on failure.
Reply Send(const sim::WebServer& server, http::verb verb, const std::string& target,
           const std::string& ifModifiedSince = "", const std::string& body = "") {
    boost::asio::io_context io;
    tcp::socket sock(io);
    sock.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server.Port()));
    http::request<http::string_body> request{verb, target, 11};
    request.set(http::field::host, "127.0.0.1");
    if (!ifModifiedSince.empty()) request.set(http::field::if_modified_since, ifModifiedSince);
    request.body() = body;
    request.prepare_payload();
    http::write(sock, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(sock, buffer, response);
    return {response.result_int(), response.body(), std::string(response[http::field::last_modified])};
}

constexpr const char* kLampIcon = "/00/00/01/01/1000000101.png";  // product 1000000101

TEST(WebServerTest, IconsAreConditionalChangeAndFailOnTheirSwitches) {
    sim::WebServer server;
    server.AddIcon(1000000101);
    const Reply first = Send(server, http::verb::get, kLampIcon);
    ASSERT_EQ(first.status, 200u);
    EXPECT_EQ(first.body, server.IconBytes(1000000101));
    // The first byte of the PNG signature is 0x89, so the letters start at index 1.
    EXPECT_EQ(first.body.substr(1, 3), "PNG");
    // The same time counts as not modified: the server compares with "not before", not with
    // "after".
    EXPECT_EQ(Send(server, http::verb::get, kLampIcon, first.lastModified).status, 304u);
    EXPECT_EQ(Send(server, http::verb::get, kLampIcon, "Thu, 01 Jan 1970 00:00:00 GMT").status, 200u);

    server.ChangeIcon(1000000101);
    // The change moved Last-Modified an hour past the date sent here, so the old date no longer
    // earns a 304.
    const Reply changed = Send(server, http::verb::get, kLampIcon, first.lastModified);
    EXPECT_EQ(changed.status, 200u);
    EXPECT_NE(changed.body, first.body);
    EXPECT_NE(changed.lastModified, first.lastModified);

    server.SetIconMode(sim::WebServer::IconMode::kFail);
    EXPECT_EQ(Send(server, http::verb::get, kLampIcon).status, 500u);
    server.SetIconMode(sim::WebServer::IconMode::kNotImage);
    // Still a 200 with a Last-Modified, and counted as sent; only the body is no picture.
    EXPECT_EQ(Send(server, http::verb::get, kLampIcon).body.find("PNG"), std::string::npos);
    server.SetIconMode(sim::WebServer::IconMode::kNormal);
    // A path whose directories do not match the id, and an unknown product, are no icons of it.
    EXPECT_EQ(Send(server, http::verb::get, "/00/00/01/02/1000000101.png").status, 404u);
    // This path is well formed, since 5 pads to 00000005, so the icon side answers 404 for a
    // product never added. The path before it fails the directory check and gets its 404 from the
    // CGI side.
    EXPECT_EQ(Send(server, http::verb::get, "/00/00/00/05/5.png").status, 404u);

    const sim::WebServer::IconCounts counts = server.Counts(1000000101);
    // The four are the first request, the one with the 1970 date, the changed icon and the body
    // that is no picture. The two 404s are counted for no product.
    EXPECT_EQ(counts.sent, 4u);
    EXPECT_EQ(counts.notModified, 1u);
    EXPECT_EQ(counts.failed, 1u);
}

TEST(WebServerTest, CgiAnswersFromItsTableOrEchoesAndHeldRequestsGoOneAtATime) {
    sim::WebServer server;
    server.SetCgiAnswer("/cgi/setting", 200, "{\"ret\":0}");
    struct Case {
        http::verb verb;
        const char* target;
        const char* body;
        unsigned status;
        const char* answer;
    };
    // The first case shows that the query is cut off before the table lookup; the second, that
    // quotes and backslashes in a body are escaped in the echo.
    const Case cases[] = {
        {http::verb::get, "/cgi/setting?pid=5", "", 200, "{\"ret\":0}"},
        {http::verb::post, "/cgi/echo", "{\"a\":\"\\\"\"}", 200,
         "{\"body\":\"{\\\"a\\\":\\\"\\\\\\\"\\\"}\",\"method\":\"POST\",\"target\":\"/cgi/echo\"}"},
        {http::verb::get, "/cgi/none", "", 404, "{\"error\":\"unknown\"}"},
    };
    for (const Case& c : cases) {
        const Reply reply = Send(server, c.verb, c.target, "", c.body);
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(reply.body, c.answer) << c.target;
    }

    server.HoldCgi(true);
    std::thread a([&] { Send(server, http::verb::get, "/cgi/echo?n=1"); });
    while (server.HeldCgi() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Started only once the first request is held, which fixes the order: the three cases took
    // tickets 0 to 2, so this one gets 4 and the first 3.
    std::thread b([&] { Send(server, http::verb::get, "/cgi/echo?n=2"); });
    while (server.HeldCgi() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(server.ReleaseOneCgi());
    a.join();  // the first one held goes first
    // The count drops before the answer is written, so once the first thread has joined it can
    // only be the second request.
    EXPECT_EQ(server.HeldCgi(), 1u);
    server.HoldCgi(false);
    b.join();
    // The second request moved the released mark to 5, the next ticket to be given, so nothing is
    // left to release.
    EXPECT_FALSE(server.ReleaseOneCgi());
    // Three from the table of cases and the two held ones.
    EXPECT_EQ(server.CgiRequests().size(), 5u);
}

TEST(WebServerTest, AHandlerIsNotReplacedWhileACallOfItRuns) {
    sim::WebServer server;
    std::atomic<bool> inside{false}, release{false}, replaced{false};
    server.SetCgiHandler("/cgi/slow", [&](const sim::WebServer::CgiCall& call) {
        inside = true;
        while (!release) std::this_thread::yield();
        return sim::WebServer::CgiReply{200, call.target};
    });
    std::thread client([&] { EXPECT_EQ(Send(server, http::verb::get, "/cgi/slow?a").body, "/cgi/slow?a"); });
    while (!inside) std::this_thread::yield();
    std::thread owner([&] {
        server.SetCgiHandler("/cgi/slow", nullptr);
        replaced = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a chance to return too early
    EXPECT_FALSE(replaced);
    release = true;
    owner.join();
    client.join();
    EXPECT_TRUE(replaced);
    EXPECT_EQ(Send(server, http::verb::get, "/cgi/slow").status, 404u);
}

TEST(WebServerTest, ASolidPngDecodesToItsSize) {
    const std::string png = sim::SolidPng(16, 0x336699);
    // Makes sure that the bytes up to index 23 exist before they are read.
    ASSERT_GT(png.size(), 24u);
    // Eight signature bytes and a four-byte length come before the type; width then fills bytes 16
    // to 19 and height 20 to 23, high byte first.
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(static_cast<unsigned char>(png[19]), 16u);  // width, low byte
    EXPECT_EQ(static_cast<unsigned char>(png[23]), 16u);  // height, low byte
}

}  // namespace

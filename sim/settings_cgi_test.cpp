/*
 * Sends HTTP requests over loopback to a web server that SettingsCgi serves, and compares status
 * and body with exact text. The fixture seeds one device with a session key, a light app, two
 * message settings, two members and a member limit, so each test starts from the same state.
 * Within a test the requests share that state, and a later answer can depend on an earlier change.
 * Where an answer alone is not enough, the tests read the members, settings and counters from the
 * object directly.
 */
#include "sim/settings_cgi.h"

#include <gtest/gtest.h>

// clang-format off
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on

namespace {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;
using sim::SettingsCgi;

// The request strings below spell this number out in decimal, so the two must change together.
constexpr uint64_t kDin = 9100000007ULL;

struct Reply {
    unsigned status = 0;
    std::string body;
    bool operator==(const Reply&) const = default;
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Reply;
// a failed comparison then prints status and body.
void PrintTo(const Reply& r, std::ostream* os) { *os << r.status << " " << r.body; }

// Blocks until the whole response is read, on a new connection for each call. The Asio and Beast
// overloads used here throw on failure, so a refused connection ends the test with an exception
// and not with a status of 0.
Reply Get(const sim::WebServer& server, const std::string& target, const std::string& cookie) {
    boost::asio::io_context io;
    tcp::socket sock(io);
    sock.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server.Port()));
    http::request<http::string_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1");
    if (!cookie.empty()) request.set(http::field::cookie, cookie);
    http::write(sock, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(sock, buffer, response);
    return {response.result_int(), response.body()};
}

class SettingsCgiTest : public ::testing::Test {
protected:
    SettingsCgiTest() {
        // The key holds characters that cannot stand raw in a cookie value. The default cookie of
        // Ask carries it percent-encoded: k%3B%3D%01 decodes to k, semicolon, equals sign and byte
        // 1.
        cgi.SetSessionKey("k;=\x01");
        cgi.SetLightApp(11, {"200001,200017", "h5", "", "Cam", 0, 2, 0});
        cgi.SetMsgSettings(kDin, {{1, {"motion", 1}}, {2, {"sound", 0}}});
        cgi.SetMembers(kDin, {{10001, 1, "me"}, {20002, 0, "bo"}});
        // Two members are seeded, so exactly one more fits.
        cgi.SetMemberLimit(3);
    }
    Reply Ask(const std::string& request, const std::string& cookie = "a=1; skey=k%3B%3D%01") {
        return Get(web, "/cgi/settings/" + request, cookie);
    }
    // Declared before cgi, which takes a reference to it when constructed and is destroyed first.
    sim::WebServer web;
    SettingsCgi cgi{web};
};

TEST_F(SettingsCgiTest, ARequestWithoutTheSessionKeyIsRefusedAndChangesNothing) {
    // No cookie, an empty value, a wrong value, and the right value under a name that merely
    // begins with skey.
    for (const char* cookie : {"", "skey=", "skey=other", "skeyx=k%3B%3D%01"}) {
        EXPECT_EQ(Ask("bindlist?din=9100000007&bindlist=30003", cookie).status, 403u) << cookie;
        EXPECT_EQ(
            Ask("msg_set?din=9100000007&data=%5B%7B%22enable%22%3A1%2C%22id%22%3A2%7D%5D", cookie).status,
            403u);
    }
    // Four cookies with two requests each give 8 refusals. The checks after it show that neither
    // the bind nor the switch of setting 2 took effect.
    EXPECT_EQ(cgi.Refused(), 8u);
    EXPECT_EQ(cgi.Members(kDin).size(), 2u);
    EXPECT_EQ(cgi.MsgSettings(kDin).at(2).enable, 0);
    EXPECT_EQ(cgi.Served(SettingsCgi::Kind::kBindlist), 0u);
}

// The rows run in order on one object. Setting 2 is turned on, while id 9, which the device lacks,
// is accepted but not added. Binding 30003 and 20002 adds one member, as 20002 is already there: 2
// + 1 = 3, the limit, so 30004 is refused. Unbinding 20002 and 10001 removes the first, but the
// admin 10001 stays.
TEST_F(SettingsCgiTest, TheRequestsReadAndChangeTheSettings) {
    struct Case {
        const char* request;
        Reply reply;
    } cases[] = {
        {"lightapp?uin=10001&pids=11,12",
         {200,
          R"({"list":[{"appname":"Cam","bindtype":0,"device_type":2,"h5_url":"h5","has_own_app":0,"openid":"",)"
          R"("openkey":"","own_appid":0,"own_pkgname":"","pid":11,"pub_propertyids":"200001,200017",)"
          R"("public_url":"","template_type":0}],"ret":0})"}},
        {"msg_get?din=9100000007",
         {200,
          R"({"data":[{"enable":1,"id":1,"name":"motion"},{"enable":0,"id":2,"name":"sound"}],"ret":0})"}},
        {"msg_set?din=9100000007&data=%5B%7B%22enable%22%3A1%2C%22id%22%3A2%7D%2C%7B%22enable%22%3A1%2C%22id%"
         "22%3A9%7D%5D",
         {200, R"({"ret":0})"}},
        {"msg_get?din=9100000007",
         {200,
          R"({"data":[{"enable":1,"id":1,"name":"motion"},{"enable":1,"id":2,"name":"sound"}],"ret":0})"}},
        {"msg_set?din=9100000007&data=%7B", {200, R"({"msg":"data is no JSON array","ret":1})"}},
        {"bindlist?din=9100000007&bindlist=30003,20002", {200, R"({"code":0})"}},
        {"bindlist?din=9100000007&bindlist=30004",
         {200, R"({"code":1100222,"msg":"the device has as many members as it may","subcode":0})"}},
        {"bindlist?din=9100000007&unbindlist=20002,10001", {200, R"({"code":0})"}},
        {"users?din=9100000007",
         {200, R"({"code":0,"frdlist":[{"is_din_admin":1,"nickname":"me","uin":10001},)"
               R"({"is_din_admin":0,"nickname":"user 30003","uin":30003}]})"}},
        {"nothing?din=1", {404, R"({"code":-2,"msg":"unknown request","ret":-2})"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Ask(c.request), c.reply) << c.request;
}

// The error switch wins over the check of the arguments: data=null gets the configured error and
// not the complaint about a JSON array. The same three values appear under "code" for users and
// under "ret" for msg_set.
TEST_F(SettingsCgiTest, SwitchesGiveErrorsAndEmptyLists) {
    cgi.SetMode(SettingsCgi::Kind::kUsers, SettingsCgi::Mode::kError, {7, 2, "busy"});
    cgi.SetMode(SettingsCgi::Kind::kMsgSet, SettingsCgi::Mode::kError, {5, 0, "no"});
    cgi.SetMode(SettingsCgi::Kind::kMsgGet, SettingsCgi::Mode::kEmpty, {});
    cgi.SetMode(SettingsCgi::Kind::kLightApp, SettingsCgi::Mode::kEmpty, {});
    EXPECT_EQ(Ask("users?din=9100000007"), (Reply{200, R"({"code":7,"msg":"busy","subcode":2})"}));
    EXPECT_EQ(Ask("msg_set?din=9100000007&data=null"), (Reply{200, R"({"msg":"no","ret":5,"subcode":0})"}));
    EXPECT_EQ(Ask("msg_get?din=9100000007"), (Reply{200, R"({"data":[],"ret":0})"}));
    EXPECT_EQ(Ask("lightapp?pids=11"), (Reply{200, R"({"list":[],"ret":0})"}));
    // A request answered with a configured error still counts as served.
    EXPECT_EQ(cgi.Served(SettingsCgi::Kind::kUsers), 1u);
}

}  // namespace

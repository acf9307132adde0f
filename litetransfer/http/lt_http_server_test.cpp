// The local server's checks and registries against a recording stand-in of the base library's
// server; the calls run on the test's thread (no owner task), on the manual clock.
#include "litetransfer/http/lt_http_server.h"

#include <gtest/gtest.h>

#include <map>

#include "core/storage/base64.h"
#include "litetransfer/tasks/task_status.h"
#include "litetransfer/transfer_file.h"
#include "platform/base/cipher.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/net.h"
#include "platform/base/pack.h"
#include "platform/base/task.h"
#include "platform/base/testing/run_on_task.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// Nothing here touches a network: requests are passed straight to the CLTHttpServer under test,
// and this class only notes what comes back. An accepted answer stays open in answering until
// Complete ends it or CloseSession drops it, so a test decides when a download finishes.
class RecordingHttpServer : public IHttpServer {
public:
    bool IsListening(uint16_t port) override { return port == listening; }
    // Takes the first port of the range as free, so a listening server ends up on 8082.
    uint16_t ListenInRange(uint16_t first, uint16_t) override { return listening = first; }
    void ClosePort(uint16_t) override { listening = 0; }
    void SetListenNotify(uint16_t, CHttpListenSocketNotify* n) override { listenNotify = n; }
    bool RegisterPrefix(uint16_t, const std::string& p, CHttpRequestNotify*) override {
        prefix = p;
        return true;
    }
    void UnregisterPrefix(uint16_t, const std::string&) override { prefix.clear(); }
    void SendError(uint64_t id, const std::string& body, uint32_t status) override {
        errors[id] = body;
        // The status is checked here, for each refusal in each test, so the tests themselves
        // compare only bodies.
        EXPECT_EQ(status, 400u);
    }
    bool SendFile(uint64_t id, const std::string& path, CHttpNotify* n,
                  std::unique_ptr<IVXStreamReader> r) override {
        // Shows which source was chosen: a reader is noted by its size, so ten bytes in memory
        // give "memory:10", while a null reader leaves the file's path.
        sent[id] = r ? "memory:" + std::to_string(r->GetSize()) : path;
        answering[id] = n;
        return true;
    }
    void CloseSession(uint64_t id) override {
        closed.push_back(id);
        // Once the callback is forgotten, a later Complete for this session reaches nobody. The
        // owner test depends on this.
        answering.erase(id);
    }
    // The count check keeps a lookup from inserting an empty address for an unlisted session.
    std::string GetPeerAddress(uint64_t id) override { return peers.count(id) ? peers[id] : "127.0.0.1"; }

    // What the network thread does when an answer ends: tells the session's callback, if any.
    void Complete(uint64_t id, uint32_t code) {
        auto it = answering.find(id);
        if (it == answering.end()) return;
        // The callback is copied out and its entry erased before the call, so the callback may
        // close sessions without invalidating an iterator in use, and a second Complete for the
        // same id does nothing.
        CHttpNotify* n = it->second;
        answering.erase(it);
        n->OnComplete(id, code);
    }

    uint16_t listening = 0;
    std::string prefix;
    CHttpListenSocketNotify* listenNotify = nullptr;
    std::map<uint64_t, std::string> errors;
    std::map<uint64_t, std::string> sent;
    std::map<uint64_t, std::string> peers;
    std::map<uint64_t, CHttpNotify*> answering;
    std::vector<uint64_t> closed;
};

// One sink call. The meaning of a and b follows the kind: range start and total size for 'R',
// bytes done and total for 'P', error code and 0 for 'C'.
struct Event {
    char kind;  // 'R'equest, 'P'rogress, 'C'ompleted
    uint64_t sessionId, a, b;
    // Compares all four fields, which lets a test match a whole vector of events, order included.
    bool operator==(const Event&) const = default;
};

// The ids it receives are those of the offers, not of the HTTP sessions: requests 1 and 2 for
// offer 7 both arrive as 7.
class RecordingSink : public ILTHttpSrvNotify {
public:
    void OnRequest(uint64_t id, uint64_t rangeStart, uint64_t total) override {
        events.push_back({'R', id, rangeStart, total});
    }
    void OnProgress(uint64_t id, uint64_t done, uint64_t total, uint32_t, uint64_t) override {
        events.push_back({'P', id, done, total});
    }
    void OnCompleted(uint64_t id, uint32_t code) override { events.push_back({'C', id, code, 0}); }
    std::vector<Event> events;
};

std::string B64(const vx::stream& bytes) {
    // Four characters for each started group of three bytes, plus one spare. The 42-byte notify
    // part needs 4 * 14 = 56 characters, so the buffer has 57.
    std::string text(4 * ((bytes.GetSize() + 2) / 3) + 1, '\0');
    // Holds the buffer's capacity going in and the encoded length coming out; the resize below
    // then cuts off the unused tail.
    uint32_t cap = static_cast<uint32_t>(text.size());
    EXPECT_EQ(Base64Encode(bytes.GetBuffer(), static_cast<uint32_t>(bytes.GetSize()), text.data(), &cap), 0);
    text.resize(cap);
    return text;
}

// A device's token: the four fields enciphered under the token key.
std::string Token(const vx::stream& key, uint16_t ver, uint64_t uin, uint32_t inst, uint32_t ip) {
    // Order and widths are the token's layout: 16-bit version, 64-bit uin, 32-bit inst, 32-bit
    // address. Changing either here alone would make good tokens fail the server's checks.
    CBIPack plain(1);
    plain.PutU16(ver);
    plain.PutU64(uin);
    plain.PutU32(inst);
    plain.PutU32(ip);
    CBIBuffer cipher;
    EXPECT_TRUE(ek_symmetry_encrypt2(plain.GetBuffer(), &key, cipher));
    return B64(cipher);
}

// The final line break forms the blank line that ends the headers, so a header passed in extra
// must bring its own line break, as "Range: bytes=4-\r\n" does.
std::string Request(const std::string& notifyText, const std::string& token, const std::string& extra = "") {
    return "GET /zizizavi/" + notifyText + "?token=" + token + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
}

// Each test starts with a listening server, a registered sink and offer 7 open to any address. The
// members notify and tokenKey describe the latest Offer call, and Good builds its request from
// them.
class LTHttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        vx::SetLocalIpOverride(kLoopback);
        server.AddNotify(sinkRef.get());
        // A fatal failure here also skips the test body, which would be meaningless without a
        // listening server.
        ASSERT_TRUE(server.StartListen());
        Offer(7, 0);
    }
    void TearDown() override { vx::SetLocalIpOverride(std::nullopt); }

    // Overwrites notify and tokenKey, so a test that still needs an earlier announcement must copy
    // both first.
    void Offer(uint64_t id, uint32_t peerIp) {
        CRefPtr<HCBlock> reader(new HCBlock(id));
        // The reader gets both a path and ten bytes of memory; the tests expect the memory to be
        // served.
        reader->SetPath("/data/clip.mp4");
        reader->SetMemory(vx::stream(std::string_view("0123456789")));
        server.AddFile(id, reader, notify, tokenKey, peerIp);
    }
    // Built afresh at each call, so it matches the announcement in force at that moment.
    std::string Good(const std::string& extra = "") {
        return Request(B64(notify), Token(tokenKey, 1, 1001, 1, kLoopback), extra);
    }

    vx::ScopedManualClock clock;
    RecordingHttpServer http;
    CRefPtr<RecordingSink> sinkRef{new RecordingSink};
    // Initialised from sinkRef, so it has to be declared after it.
    RecordingSink& sink = *sinkRef.get();
    // Declared after http because it keeps a raw pointer to it: members are destroyed in reverse
    // order, so the server goes first.
    CLTHttpServer server{&http};
    vx::stream notify;
    vx::stream tokenKey;
};

TEST_F(LTHttpServerTest, ListensUnderThePrefixAndMakesAFreshKeyForEveryAnnouncement) {
    EXPECT_EQ(http.listening, 8082);
    EXPECT_EQ(http.prefix, "GET /zizizavi");
    EXPECT_EQ(notify.GetSize(), 42u);
    ASSERT_EQ(tokenKey.GetSize(), 16u);
    for (uint8_t c : tokenKey) EXPECT_TRUE(c >= '0' && c <= '9');
    // Copies, because the next Offer writes into the same two members.
    const vx::stream first = tokenKey;
    const vx::stream firstNotify = notify;
    Offer(7, 0);
    EXPECT_NE(tokenKey, first);
    EXPECT_NE(notify, firstNotify);

    // Only the latest announcement opens the offer; the first reader stays.
    server.OnRequest(1, Request(B64(firstNotify), Token(first, 1, 1001, 1, kLoopback)));
    // The old notify part and the old key still fit each other, yet the pair is refused because
    // the second announcement replaced the key.
    EXPECT_EQ(http.errors[1], "Host Refuse");
    server.OnRequest(2, Good());
    EXPECT_EQ(http.sent[2], "memory:10");
}

TEST_F(LTHttpServerTest, ServesAGoodRequestInAnyCaseAndReportsItsRangeStart) {
    // An open range from byte 4 of 10 must reach the sink as range start 4 with the total still
    // 10, not the 6 bytes left.
    server.OnRequest(1, Good("Range: bytes=4-\r\n"));
    const std::string lower = Good();
    // Skips the five characters of "GET /" and stops before " HTTP/", so only the method and
    // protocol change case. The base64 texts must keep theirs, since case carries data there.
    server.OnRequest(2, "get /" + lower.substr(5, lower.find(" HTTP/") - 5) + " http/1.0\r\n\r\n");
    EXPECT_TRUE(http.errors.empty());
    EXPECT_EQ(http.sent.size(), 2u);
    EXPECT_EQ(sink.events, (std::vector<Event>{{'R', 7, 4, 10}, {'R', 7, 0, 10}}));
}

TEST_F(LTHttpServerTest, AnswersEveryBadRequestWithItsBody) {
    Offer(9, 0x0A000009);  // an offer that knows its device's address
    // Kept aside because offering 7 again, two lines down, overwrites both members.
    vx::stream notify9 = notify;
    vx::stream key9 = tokenKey;
    Offer(7, 0);
    const std::string notifyText = B64(notify);
    // Has the real key's form, 16 decimal digits, so only its value can make the token fail.
    vx::stream otherKey(std::string_view("1234567890123456"));
    struct Case {
        const char* what;
        std::string request;
        const char* body;
    } cases[] = {
        {"no GET", "POST /zizizavi/a?token=b HTTP/1.1\r\n\r\n", "Request Url Error "},
        {"no HTTP", "GET /zizizavi/a?token=b\r\n\r\n", "Request Url Error "},
        {"no token", "GET /zizizavi/" + notifyText + " HTTP/1.1\r\n\r\n", "Request Url Error "},
        {"notify not base64", Request("!!!!", "x"), "Request Info Error "},
        {"notify short", "GET /zizi?token=x HTTP/1.1\r\n\r\n", "Request Info Error "},
        {"notify of another key", Request(B64(vx::stream(42, 1)), "x"), "Request Info Error "},
        {"token not enciphered", Request(notifyText, "AAAA"), "Request Peer Error "},
        {"token of another key", Request(notifyText, Token(otherKey, 1, 1001, 1, kLoopback)),
         "Request Peer Error "},
        {"version 0", Request(notifyText, Token(tokenKey, 0, 1001, 1, kLoopback)), "Request Peer incorrect "},
        {"uin 0", Request(notifyText, Token(tokenKey, 1, 0, 1, kLoopback)), "Request Peer incorrect "},
        {"inst 0", Request(notifyText, Token(tokenKey, 1, 1001, 0, kLoopback)), "Request Peer incorrect "},
        {"address 0", Request(notifyText, Token(tokenKey, 1, 1001, 1, 0)), "Request Peer incorrect "},
        {"wrong peer", Request(B64(notify9), Token(key9, 1, 1001, 1, kLoopback)), "Request Peer incorrect "},
    };
    // A separate session id per case keeps a body left by one case from satisfying the next. The
    // cases follow the order of the checks, each with its earlier parts valid: URL, notify, token,
    // then peer.
    uint64_t id = 100;
    for (const Case& c : cases) {
        server.OnRequest(id, c.request);
        EXPECT_EQ(http.errors[id], c.body) << c.what;
        ++id;
    }
    EXPECT_TRUE(http.sent.empty());
    EXPECT_TRUE(sink.events.empty());

    http.peers[id] = "10.0.0.9";  // the right peer gets it
    server.OnRequest(id, Request(B64(notify9), Token(key9, 1, 1001, 1, kLoopback)));
    EXPECT_EQ(http.sent.count(id), 1u);
}

TEST_F(LTHttpServerTest, AWithdrawnOrExpiredOfferIsRefused) {
    server.OnRequest(1, Good());
    // Ends the session but not the offer, whatever the code: the request after it is served too,
    // and session 2 ends with code 2.
    server.OnComplete(1, 0);
    server.OnRequest(2, Good());  // a finished download may be fetched again
    server.OnComplete(2, 2);
    EXPECT_EQ(http.sent.size(), 2u);

    // The manual clock has stood still since the last request, so this puts the offer 600,001 ms
    // past its last use, one more than its lifetime.
    clock->Advance(CLTHttpServer::kDefaultOfferLifetimeMs + 1);
    server.OnRequest(3, Good());
    EXPECT_EQ(http.errors[3], "Host Refuse");

    Offer(7, 0);
    server.OnRequest(4, Good());
    server.RemoveFile(7);
    // Only session 4 was still open; 1 and 2 had completed and must not be closed again.
    EXPECT_EQ(http.closed, std::vector<uint64_t>{4});
    server.OnRequest(5, Good());
    EXPECT_EQ(http.errors[5], "Host Refuse");
}

TEST_F(LTHttpServerTest, ProgressEvery200MsAndCompletionOnlyForKnownSessions) {
    server.OnRequest(1, Good());
    // Drops the 'R' event so that the comparison below starts with the progress calls.
    sink.events.clear();
    server.OnProgress(1, 1, 10, 0, 0);  // within 200 ms of the offer
    clock->Advance(200);
    server.OnProgress(1, 2, 10, 0, 0);
    // Now 399 ms after the offer but only 199 after the progress reported at 200, so the next call
    // is held back.
    clock->Advance(199);
    server.OnProgress(1, 3, 10, 0, 0);
    // Session 99 was never served, so neither its progress nor its completion may reach the sink.
    server.OnProgress(99, 4, 10, 0, 0);
    server.OnComplete(99, 0);
    server.OnComplete(1, 5);
    // The first completion removed the session, so this one is dropped and code 5 stands.
    server.OnComplete(1, 0);
    EXPECT_EQ(sink.events, (std::vector<Event>{{'P', 7, 2, 10}, {'C', 7, 5, 0}}));

    server.OnRequest(2, Good());
    server.OnClose(8082);  // the listening socket went: its sessions are forgotten
    server.OnComplete(2, 0);
    EXPECT_EQ(sink.events.back(), (Event{'R', 7, 0, 10}));
    server.RemoveNotify(sinkRef.get());
    server.OnRequest(3, Good());
    // Still the 'P', 'C' and 'R' from before: the removed sink hears nothing of request 3.
    EXPECT_EQ(sink.events.size(), 3u);
}

// A peer guessing tokens makes one line a second, which counts the refusals held back; the
// cipher and the base64 decoder add none of their own.
TEST_F(LTHttpServerTest, RefusalsAreLoggedOnceASecondPerPeerWithACount) {
    vx::stream otherKey(std::string_view("1234567890123456"));
    const std::string guesses[] = {
        Request(B64(notify), Token(otherKey, 1, 1001, 1, kLoopback)),  // a token of another key
        Request("!!!!", "x"),                                          // a notify of nothing
        Request("A===", "x"),                                          // misplaced padding
    };
    const std::string stale = Good();
    server.RemoveFile(7);
    // Created after the setup, so only what the refusals log is captured.
    vx::LogCapture log;
    auto printed = [&] {
        std::vector<std::string> lines;
        for (const auto& r : log.Records())
            if (r.level <= VXLOG_WARNING) lines.push_back(r.text);
        return lines;
    };
    uint64_t id = 100;
    for (int i = 0; i < 300; ++i) {
        http.peers[id] = "10.0.0.1";
        server.OnRequest(id++, guesses[i % 3]);
        http.peers[id] = "10.0.0.2";
        server.OnRequest(id++, stale);
    }
    EXPECT_EQ(http.errors.size(), 600u);
    auto lines = printed();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("peer 10.0.0.1, 0 more"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Host Refuse...uSrvSessionId[101] (peer 10.0.0.2, 0 more"), std::string::npos)
        << lines[1];

    clock->Advance(1000);
    http.peers[id] = "10.0.0.1";
    server.OnRequest(id, guesses[0]);
    lines = printed();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("peer 10.0.0.1, 299 more refused since the last line"), std::string::npos)
        << lines[2];
}

TEST_F(LTHttpServerTest, StopListenClosesThePort) {
    server.StopListen();
    EXPECT_EQ(http.listening, 0);
    EXPECT_EQ(http.prefix, "");
    // Port 0 stands for not listening.
    EXPECT_EQ(server.GetListenPort(), 0);
}

// The server outlives the task it posts to. A download's end still held on the network side when
// the owner task ends must find no callback left once the task is gone (else it posts into a
// destroyed task); the next task to take the server gets its callbacks on its own thread.
TEST(LTHttpServerOwnerTest, ATaskThatEndsTakesBackTheCallbacksAndTheNextTaskServes) {
    vx::SetLocalIpOverride(kLoopback);
    vx::ScopedManualClock clock;
    RecordingHttpServer http;
    CRefPtr<RecordingSink> sink{new RecordingSink};
    // Left empty until the first task runs, because the constructor makes the task current at that
    // moment the owner. It is declared after http, which it points to, and so is destroyed before
    // it.
    std::unique_ptr<CLTHttpServer> server;
    vx::stream notify, tokenKey;
    auto serve = [&](CVXTaskBase& task, uint64_t srvSessionId) {
        vx::testing::RunOnTask(task, [&] {
            if (!server) {
                server = std::make_unique<CLTHttpServer>(&http);
                server->AddNotify(sink.get());
            }
            // Does nothing on the first round, as the server already belongs to this task. On the
            // second it takes over the released server, which must happen before StartListen
            // registers callbacks again.
            server->AdoptCallingTask();
            ASSERT_TRUE(server->StartListen());
            CRefPtr<HCBlock> reader(new HCBlock(7));
            reader->SetMemory(vx::stream(std::string_view("0123456789")));
            server->AddFile(7, reader, notify, tokenKey);
            server->OnRequest(srvSessionId, Request(B64(notify), Token(tokenKey, 1, 1001, 1, kLoopback)));
        });
    };

    auto first = std::make_unique<CVXTaskIO>("first owner", 1, 1);
    first->Start();
    serve(*first, 1);
    ASSERT_EQ(http.answering.count(1), 1u);
    // The order matters: the thread ends first, then the server takes back its callbacks, and only
    // then is the task destroyed. Destroying it earlier would leave the server pointing at a dead
    // task.
    first->Stop();
    server->ReleaseOwnerTask(first.get());
    first.reset();
    // Finds no callback, because the release closed session 1. Were one left, it would post to the
    // destroyed task.
    http.Complete(1, 0);  // the end that was on its way
    EXPECT_EQ(http.closed, std::vector<uint64_t>{1});
    EXPECT_EQ(http.listenNotify, nullptr);
    EXPECT_EQ(http.prefix, "");
    EXPECT_EQ(http.listening, 0);

    CVXTaskIO second("second owner", 1, 1);
    second.Start();
    serve(second, 2);
    EXPECT_EQ(http.listenNotify, server.get());
    http.Complete(2, 0);  // from this thread: posted to the owner
    // An empty job queued behind the posted completion. The test counts on the completion having
    // run by the time this returns, and reads the events only then.
    vx::testing::RunOnTask(second, [] {});
    // Two requests but one completion: the first download's end was lost with its owner, and only
    // the second's was delivered.
    EXPECT_EQ(sink->events, (std::vector<Event>{{'R', 7, 0, 10}, {'R', 7, 0, 10}, {'C', 7, 0, 0}}));
    second.Stop();
    // The second task is a local declared after the server and so is destroyed before it; the
    // server has to let go of it here.
    server->ReleaseOwnerTask(&second);
    vx::SetLocalIpOverride(std::nullopt);
}

}  // namespace

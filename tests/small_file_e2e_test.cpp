// Small files end to end: the authorisation over "ConfigPushSvc.RTOSReq" through the fake host
// channel, then chunked uploads and ranged downloads over raw HTTP against the back end's loopback
// small-file server, reported through the flat API's callback pair.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/smallfile/mini_file_body.h"
#include "core/smallfile/mini_file_key.h"
#include "core/smallfile/mini_file_trans_impl.h"
#include "core/smallfile/mini_file_worker.h"
#include "platform/base/log.h"
#include "platform/base/md5.h"
#include "platform/base/settings.h"
#include "sim/backend_small_file_auth.h"
#include "sim/small_file_server.h"
#include "tests/signed_in_session.h"

namespace {

constexpr uint32_t kFileType = 2201;

// What strData holds depends on the transfer: the file id after an upload, the saved path after a
// download to a file, the bytes themselves after a download to a buffer.
struct Completion {
    uint32_t dwError = 0;
    std::string strData;
    std::string strFileKey;
};

CBIBuffer Pattern(size_t size, uint8_t seed) {
    CBIBuffer bytes(size);
    // The i * 7 term alone repeats every 256 bytes. The shifted term adds one per 512 bytes, so a
    // 64 KiB chunk differs from its neighbour by 128 in each byte and swapping the two shows up.
    // Pattern(10, 1) starts 1, 8, 15.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return bytes;
}

CBIBuffer ReadFile(const std::string& path) {
    // A file that cannot be opened reads as no bytes, so a comparison with real content fails
    // instead of throwing.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return CBIBuffer(std::string_view(bytes));
}

void WriteFile(const std::string& path, const CBIBuffer& bytes) {
    // Replaces what the file held. The temporary stream closes at the end of the statement, so the
    // bytes are written out before a transfer opens the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.GetBuffer()), bytes.GetSize());
}

// The completions of buffer tasks queued directly (the flat API queues file tasks only).
class BufferReports {
public:
    // Only the completion is hooked up; the first callback stays null.
    static tag_st_minifile_callbacks Callbacks() { return {nullptr, &OnComplete}; }

    // Waits up to 10 s of real time. The predicate is tested under the lock before sleeping, so a
    // completion that came in before this call is found as well. The entry stays in the map, and a
    // time-out gives nullopt.
    static std::optional<Completion> Wait(uint64_t cookie) {
        std::unique_lock lock(Mutex());
        if (!Cv().wait_for(lock, std::chrono::seconds(10), [&] { return Done().count(cookie) != 0; }))
            return std::nullopt;
        return Done()[cookie];
    }

private:
    static void OnComplete(uint64_t cookie, int32_t result, const uint8_t* data, uint32_t len, const char*) {
        std::lock_guard lock(Mutex());
        // The signed result is kept as unsigned so it compares like the codes parsed from the flat
        // API's events. A null data pointer counts as length 0, whatever len says.
        Done()[cookie] = {static_cast<uint32_t>(result),
                          std::string(reinterpret_cast<const char*>(data), data ? len : 0),
                          {}};
        Cv().notify_all();
    }
    // This and the two below are allocated once and not destroyed, so a transfer thread that
    // reports while the process exits still finds them.
    static std::mutex& Mutex() {
        static auto* m = new std::mutex;
        return *m;
    }
    static std::condition_variable& Cv() {
        static auto* cv = new std::condition_variable;
        return *cv;
    }
    static std::map<uint64_t, Completion>& Done() {
        static auto* done = new std::map<uint64_t, Completion>;
        return *done;
    }
};

// Each test gets its own server, session and authorisation service, and is signed in before its
// body runs. The event listener, by contrast, is shared by the whole process, which is why events
// are looked up by cookie.
class SmallFileE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        server.ServeThisProcess();
        // Set before SignIn, because signing in makes the first fetch. The assertion below pins
        // that to exactly one request, so tests can count renewals from 1.
        auth.SetAnswer(FirstAuthAnswer());
        ASSERT_TRUE(s.SignIn());
        ASSERT_EQ(auth.Requests(), std::vector<std::string>{std::to_string(e2e::kTinyId)});
    }

    // How the authorisation service answers the fetch made at sign-in.
    virtual sim::SmallFileAuthService::Answer FirstAuthAnswer() const {
        return sim::SmallFileAuthService::Answer::kGood;
    }
    // Waits (real time: the transfers run on their own threads over loopback) for the one completion
    // of `cookie`.
    Completion WaitComplete(uint32_t cookie) {
        // The closing comma keeps cookie 1 from matching the event of cookie 12.
        const std::string prefix = "OnMiniFileTransferComplete(" + std::to_string(cookie) + ",";
        const std::string event = e2e::Listener().WaitFor(prefix);
        EXPECT_FALSE(event.empty()) << "no completion for " << cookie;
        Completion c;
        // The default Completion has dwError 0, which looks like success; the EXPECT above has
        // already failed the test by then.
        if (event.empty()) return c;
        // Drops the prefix and the closing parenthesis: "OnMiniFileTransferComplete(7,0,id,key)"
        // leaves "0,id,key".
        const std::string rest = event.substr(prefix.size(), event.size() - prefix.size() - 1);
        // Splitting at the first and the last comma lets the middle field contain commas itself.
        // For "47,,", a is 2 and b is 3, so both strings come out empty.
        const size_t a = rest.find(','), b = rest.rfind(',');
        c.dwError = static_cast<uint32_t>(std::stoul(rest.substr(0, a)));
        c.strData = rest.substr(a + 1, b - a - 1);
        c.strFileKey = rest.substr(b + 1);
        return c;
    }
    uint32_t CountEvents(const std::string& prefix) const {
        uint32_t n = 0;
        // rfind from position 0 can match only at the start, so this is a starts-with test.
        for (const auto& e : e2e::Listener().Events()) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    // Waits until no task runs or waits, then lets "Main" finish what the last one posted.
    void WaitForIdleTransfers() {
        // Gives up after 1000 naps of 10 ms, about 10 s, without failing; the caller's next check
        // then has to notice.
        for (int i = 0; i < 1000 && (GetMiniFileTransIMPL()->GetRunningCount() != 0 ||
                                     GetMiniFileTransIMPL()->GetQueueSize() != 0);
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        s.Settle();
    }
    // Puts the file directly in the session's folder, outside the receive folder, so FilesReceived
    // does not count upload sources.
    std::string LocalFile(const std::string& name, const CBIBuffer& content) {
        const std::string path = s.Dir() + "/" + name;
        WriteFile(path, content);
        return path;
    }
    std::string ReceiveFolder() const { return s.Dir() + "/" + std::to_string(e2e::kTinyId) + "/file"; }
    Completion Upload(const std::string& path) {
        uint32_t cookie = 0;
        DeviceSdkApi::UploadMiniFile(path, kFileType, &cookie);
        // A cookie left at 0 means the task was not accepted, so no completion would follow.
        EXPECT_NE(cookie, 0u);
        return WaitComplete(cookie);
    }
    Completion Download(const std::string& fileId, const std::string& key) {
        uint32_t cookie = 0;
        DeviceSdkApi::DownloadMiniFile(fileId, kFileType, key, &cookie);
        EXPECT_NE(cookie, 0u);
        return WaitComplete(cookie);
    }
    // Goes to the transfer object directly and so bypasses the shared listener; the result comes
    // through BufferReports under a 64-bit cookie.
    Completion DownloadToBuffer(const std::string& fileId, const std::string& key) {
        uint64_t cookie = 0;
        EXPECT_TRUE(GetMiniFileTransIMPL()->MiniFileDownloadToBuffer(fileId, key, &cookie,
                                                                     BufferReports::Callbacks()));
        const auto done = BufferReports::Wait(cookie);
        EXPECT_TRUE(done) << "no completion for " << cookie;
        return done.value_or(Completion{});
    }
    size_t FilesReceived() const {
        // The folder need not exist before a download has saved something, and directory_iterator
        // throws on a missing path. Every entry counts, so a partial file left behind would show
        // up too.
        if (!std::filesystem::exists(ReceiveFolder())) return 0;
        const auto files = std::filesystem::directory_iterator(ReceiveFolder());
        return static_cast<size_t>(std::distance(begin(files), end(files)));
    }

    // Declaration order matters: auth is built from the session's back end and the server, so it
    // comes last. Destruction runs the other way, which lets the session end while the server
    // still exists.
    sim::SmallFileServer server{"sim_mini"};
    e2e::SignedInSession s;
    sim::SmallFileAuthService auth{s.backend, server};
};

TEST_F(SmallFileE2ETest, AFileUploadsInChunksAndDownloadsBackByteIdentical) {
    // 131172 bytes make two full chunks and a last one of 100 bytes.
    const CBIBuffer content = Pattern(2 * 65536 + 100, 3);
    const std::string path = LocalFile("report.bin", content);
    uint32_t cookie = 0;
    DeviceSdkApi::UploadMiniFile(path, kFileType, &cookie);
    const Completion up = WaitComplete(cookie);
    ASSERT_EQ(up.dwError, 0u);
    EXPECT_EQ(server.Content(up.strData), content);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    const auto digest = vx::Md5(content.Span());
    const std::string hex = minifile::UpperHex(digest.data());
    // Both ends are inclusive: the last chunk covers 131072 to 131171, which is 100 bytes.
    const char* ranges[][2] = {{"0", "65535"}, {"65536", "131071"}, {"131072", "131171"}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto e = requests[i].entries;
        EXPECT_EQ(requests[i].strLeaf, "upload_common_file");
        EXPECT_EQ(e["rangestart"], ranges[i][0]);
        EXPECT_EQ(e["rangeend"], ranges[i][1]);
        EXPECT_EQ(e["totalsize"], "131172");
        EXPECT_EQ(e["filekey"], hex);
        EXPECT_EQ(e["filemd5"], hex);
        EXPECT_EQ(e["authkey"], "sim-auth-1");
        EXPECT_EQ(e["openid"], std::to_string(e2e::kTinyId));
        EXPECT_EQ(e["subbid"], "4280226755");
        EXPECT_EQ(e["bid"], "10005");
        EXPECT_EQ(e["filetype"], "2201");
        EXPECT_EQ(e["ver"], "0");
        EXPECT_EQ(e["isneedbitmap"], "0");
    }
    // The progress value is the number of bytes done, so these two events mark the ends of the
    // first and second chunks.
    EXPECT_EQ(CountEvents("OnMiniFileTransferProgress(" + std::to_string(cookie) + ",65536,131172)"), 1u);
    EXPECT_EQ(CountEvents("OnMiniFileTransferProgress(" + std::to_string(cookie) + ",131072,131172)"), 1u);

    // The key names the file and its size; the download saves it under that name and checks its MD5.
    const auto key = minifile::DecodeFileKey(up.strFileKey);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->strName, "report.bin");
    const Completion down = Download(up.strData, up.strFileKey);
    ASSERT_EQ(down.dwError, 0u);
    EXPECT_EQ(down.strData, ReceiveFolder() + "/report.bin");
    EXPECT_EQ(ReadFile(down.strData), content);
    // Three upload requests plus three for the download make six.
    EXPECT_EQ(server.Requests().size(), 6u);  // three ranges of 64 KiB

    // The same content already there: done without asking for data.
    vx::LogCapture log;
    const Completion again = Download(up.strData, up.strFileKey);
    EXPECT_EQ(again.dwError, 0u);
    EXPECT_EQ(again.strData, down.strData);
    EXPECT_TRUE(log.Contains("file already exist!!"));
    EXPECT_EQ(server.Requests().size(), 6u);
}

TEST_F(SmallFileE2ETest, ChunksAreAtMost64KiBAndAnEmptyFileIsRefused) {
    const struct {
        size_t size;
        uint32_t error;
        // The rangeend of each request expected, in order. 65537 bytes give "65535" and "65536",
        // the second chunk holding a single byte; the empty file gives no request at all.
        std::vector<std::string> ends;
    } cases[] = {
        {65536, 0, {"65535"}},
        {65537, 0, {"65535", "65536"}},
        {1, 0, {"0"}},
        {0, 19, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The server's request list grows across the cases, so each one looks only at what was
        // added after this index.
        const size_t before = server.Requests().size();
        const Completion up = Upload(LocalFile("chunk" + std::to_string(c.size), Pattern(c.size, 1)));
        EXPECT_EQ(up.dwError, c.error);
        const auto requests = server.Requests();
        std::vector<std::string> ends;
        for (size_t i = before; i < requests.size(); ++i) ends.push_back(requests[i].entries.at("rangeend"));
        EXPECT_EQ(ends, c.ends);
    }
}

TEST_F(SmallFileE2ETest, QueuedTasksRunAtMostFourAtATimeAndTheQueueHoldsTwentyOne) {
    // With replies held back no transfer can finish, so the counts below do not depend on timing.
    server.SetHold(true);
    std::vector<uint32_t> cookies;
    for (int i = 0; i < 25; ++i) {
        uint32_t cookie = 0;
        DeviceSdkApi::UploadMiniFile(LocalFile("f" + std::to_string(i), Pattern(10, static_cast<uint8_t>(i))),
                                     kFileType, &cookie);
        ASSERT_NE(cookie, 0u) << i;
        cookies.push_back(cookie);
        // Waits until the first four occupy all running slots. The 21 tasks that follow can then
        // only queue, giving 25 accepted in total.
        if (i == 3) {
            ASSERT_TRUE(server.WaitForHeld(4, 10000));
        }
    }
    EXPECT_EQ(GetMiniFileTransIMPL()->GetQueueSize(), 21u);
    vx::LogCapture log;
    uint32_t refused = 0;
    DeviceSdkApi::UploadMiniFile(LocalFile("f25", Pattern(10, 25)), kFileType, &refused);
    // The twenty-sixth task is turned away and its cookie stays 0.
    EXPECT_EQ(refused, 0u);
    EXPECT_TRUE(log.Contains("minibuff: queue is full, can't add anymore!"));
    EXPECT_FALSE(server.WaitForHeld(5, 200));  // a fifth never starts while four are held

    server.SetHold(false);
    // Draining the queue refills slots as they free up; the peak checked next shows that this did
    // not exceed four either.
    for (uint32_t cookie : cookies) EXPECT_EQ(WaitComplete(cookie).dwError, 0u);
    EXPECT_EQ(server.GetMaxInFlight(), 4);
    EXPECT_EQ(server.Requests().size(), 25u);
}

TEST_F(SmallFileE2ETest, AnExpiredAuthorisationIsRenewedOnceAndTheNextTransferUsesIt) {
    server.ExpireAuthKey();
    const Completion failed = Upload(LocalFile("a.txt", Pattern(500, 1)));
    // Negative server codes are reported as unsigned 32-bit values, so -5103011 arrives as
    // 4289864285. The upload that meets the expired key fails; it is not repeated with the new
    // one.
    EXPECT_EQ(failed.dwError, static_cast<uint32_t>(-5103011));
    WaitForIdleTransfers();
    // One request from sign-in plus one renewal. The wait above matters, as the completion can be
    // reported before the renewal is through.
    ASSERT_EQ(auth.Requests().size(), 2u);

    const Completion ok = Upload(LocalFile("b.txt", Pattern(500, 2)));
    EXPECT_EQ(ok.dwError, 0u);
    EXPECT_EQ(server.Requests().back().entries.at("authkey"), "sim-auth-2");
    WaitForIdleTransfers();
    // Still two: a transfer that succeeds with the renewed key asks for no further one.
    EXPECT_EQ(auth.Requests().size(), 2u);
}

TEST_F(SmallFileE2ETest, EveryFailedDownloadEndsInOneFailureReport) {
    const CBIBuffer content = Pattern(70000, 9);
    const Completion up = Upload(LocalFile("clip.mp4", content));
    ASSERT_EQ(up.dwError, 0u);
    const struct {
        // A null fileId means the file uploaded above; status and corrupt change how the server
        // answers for that case only.
        const char* name;
        std::optional<int> status;
        bool corrupt;
        const char* fileId;
        uint32_t error;
    } cases[] = {
        {"status 404", 404, false, nullptr, 262147},
        {"status 200, empty body", 200, false, nullptr, 1},
        {"one bit off", std::nullopt, true, nullptr, 47},
        {"unknown file", std::nullopt, false, "no-such-file",
         static_cast<uint32_t>(sim::kSmallFileUnknownFile)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetStatusOverride(c.status);
        server.SetCorruptDownloads(c.corrupt);
        const Completion down = Download(c.fileId ? c.fileId : up.strData, up.strFileKey);
        EXPECT_EQ(down.dwError, c.error);
        EXPECT_EQ(down.strData, "");
        // Checked after each case, so a partial file cannot hide behind a later one.
        EXPECT_EQ(FilesReceived(), 0u);
    }
    server.SetStatusOverride(std::nullopt);
    server.SetCorruptDownloads(false);
    // The same id and key work once the server behaves, so the earlier failures left nothing that
    // blocks the transfer.
    const Completion down = Download(up.strData, up.strFileKey);
    ASSERT_EQ(down.dwError, 0u);
    EXPECT_EQ(ReadFile(down.strData), content);
}

TEST_F(SmallFileE2ETest, ANameFromThePeerStaysInsideTheFolderAndNeverReplacesAFile) {
    const CBIBuffer content = Pattern(1000, 5);
    const std::string fileId = server.Store(content);
    const auto digest = vx::Md5(content.Span());
    // The key carries a path as its name and, without the size flag, no size. From the receive
    // folder, "../../evil.txt" would lead to the session's own folder.
    const std::string key =
        minifile::EncodeFileKey(digest.data(), "../../evil.txt", 0, minifile::kKeyWithName);
    std::filesystem::create_directories(ReceiveFolder());
    const CBIBuffer keep(std::string_view("keep me"));
    // A file of the same name but other content forces the numbered name; identical content would
    // be reported as already there.
    WriteFile(ReceiveFolder() + "/evil.txt", keep);

    const Completion down = Download(fileId, key);
    ASSERT_EQ(down.dwError, 0u);
    EXPECT_EQ(down.strData, ReceiveFolder() + "/evil(1).txt");
    EXPECT_EQ(ReadFile(down.strData), content);
    EXPECT_EQ(ReadFile(ReceiveFolder() + "/evil.txt"), keep);
    // These two places are where the name would land if two or one of its parent steps were
    // followed.
    EXPECT_FALSE(std::filesystem::exists(s.Dir() + "/evil.txt"));
    EXPECT_FALSE(std::filesystem::exists(s.Dir() + "/" + std::to_string(e2e::kTinyId) + "/evil.txt"));
}

TEST_F(SmallFileE2ETest, ADownloadAnnouncingMoreThanItsKeyOrItsKindAllowsFailsAfterTheFirstReply) {
    const CBIBuffer content = Pattern(70000, 4);
    const std::string fileId = server.Store(content);
    const auto digest = vx::Md5(content.Span());
    // The first key fixes the size at 70000, while the second names none, so with it only the
    // general limits can stop a download.
    const std::string keyWithSize = minifile::EncodeFileKey(digest.data(), "big.bin", content.GetSize(),
                                                            minifile::kKeyWithName | minifile::kKeyWithSize);
    const std::string keyWithoutSize =
        minifile::EncodeFileKey(digest.data(), "big.bin", 0, minifile::kKeyWithName);
    const uint64_t kHuge = uint64_t{1} << 62;
    const struct {
        const char* name;
        bool toBuffer;
        // A reference to one of the two keys above, which outlive the table.
        const std::string& key;
        std::optional<uint64_t> announced;
        const char* maxFileBytes;
        uint32_t error;
        // 70000 bytes take two ranges, 65536 and 4464 bytes. A count of 2 is therefore a complete
        // download, and 1 is one that ended on the first reply.
        size_t requests;
    } cases[] = {
        {"file, 2^62", false, keyWithoutSize, kHuge, nullptr, 1, 1},
        {"buffer, 2^62", true, keyWithoutSize, kHuge, nullptr, 1, 1},
        {"buffer, one byte over a buffer message", true, keyWithoutSize, 102401, nullptr, 1, 1},
        {"file, one byte over the key's size", false, keyWithSize, 70001, nullptr, 1, 1},
        {"file, one byte over the setting", false, keyWithoutSize, std::nullopt, "69999", 1, 1},
        {"file, as the key says", false, keyWithSize, std::nullopt, nullptr, 0, 2},
        {"buffer, as the key says", true, keyWithSize, std::nullopt, nullptr, 0, 2},
    };
    auto& settings = vx::Settings::Instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a value the server announces the stored size, 70000, which is what puts the
        // "69999" setting one byte short.
        server.SetAnnouncedTotalSize(c.announced);
        // Set in every round, so the small limit of one case does not carry over into the next.
        settings.Set("smallfile.max_file_bytes", c.maxFileBytes ? c.maxFileBytes : "33554432");
        const size_t before = server.Requests().size();
        const Completion down = c.toBuffer ? DownloadToBuffer(fileId, c.key) : Download(fileId, c.key);
        EXPECT_EQ(down.dwError, c.error);
        EXPECT_EQ(server.Requests().size() - before, c.requests);
        if (c.error != 0) {
            EXPECT_EQ(down.strData, "");  // neither a path nor bytes
            EXPECT_EQ(FilesReceived(), 0u);
        } else {
            // A buffer download hands back the bytes themselves, a file download the path to read
            // them from.
            EXPECT_EQ(c.toBuffer ? CBIBuffer(std::string_view(down.strData)) : ReadFile(down.strData),
                      content);
            // Empties the folder again: failing cases expect no file in it, and a saved copy could
            // be taken as already downloaded.
            if (!c.toBuffer) std::filesystem::remove(down.strData);
        }
    }
}

TEST_F(SmallFileE2ETest, ThreeDigestMismatchesLeaveNoFileAndTheNextDownloadTakesThePlainName) {
    const CBIBuffer content = Pattern(3000, 8);
    const std::string fileId = server.Store(content);
    const auto digest = vx::Md5(content.Span());
    const std::string key = minifile::EncodeFileKey(digest.data(), "photo.jpg", 0, minifile::kKeyWithName);
    server.SetCorruptDownloads(true);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Completion down = Download(fileId, key);
        // 47 is the code for content whose MD5 does not match the key, as in the one-bit case
        // above.
        EXPECT_EQ(down.dwError, 47u);
        EXPECT_EQ(down.strData, "");
        EXPECT_EQ(FilesReceived(), 0u);
    }
    server.SetCorruptDownloads(false);
    const Completion down = Download(fileId, key);
    ASSERT_EQ(down.dwError, 0u);
    // The plain name, not "photo(1).jpg", shows that none of the three failed attempts kept the
    // name occupied.
    EXPECT_EQ(down.strData, ReceiveFolder() + "/photo.jpg");
    EXPECT_EQ(ReadFile(down.strData), content);
}

TEST_F(SmallFileE2ETest, AnUnreadableUploadReplyEndsTheUploadAtItsFirstChunk) {
    vx::LogCapture log;
    server.SetStatusOverride(200);  // with an empty body
    uint32_t cookie = 0;
    // Three full chunks would need three requests, so the single request below shows that the
    // upload stopped at the first reply.
    DeviceSdkApi::UploadMiniFile(LocalFile("three.bin", Pattern(3 * 65536, 2)), kFileType, &cookie);
    EXPECT_EQ(WaitComplete(cookie).dwError, 1u);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(CountEvents("OnMiniFileTransferProgress(" + std::to_string(cookie) + ","), 0u);
    EXPECT_TRUE(log.Contains("minifile-upload: mvd_file_upload_rsp_decoder failed !"));
}

TEST_F(SmallFileE2ETest, ARequestThatCannotBeEncodedIsNeverSent) {
    vx::LogCapture log;
    // The id alone is as long as the whole request area, which leaves no room for the other
    // fields. The encoder fails and the server sees nothing.
    const Completion down = Download(std::string(minifile::kRequestArea, 'f'), "");
    EXPECT_EQ(down.dwError, 1u);
    EXPECT_TRUE(log.Contains("minifile-download: mvd_file_download_req_encoder failed"));
    EXPECT_TRUE(server.Requests().empty());

    // A key from the server too long for a request: the expired key's renewal hands it out.
    server.SetAuthKeyLength(minifile::kRequestArea - minifile::kChunkSize);
    server.ExpireAuthKey();
    EXPECT_EQ(Upload(LocalFile("a.bin", Pattern(10, 1))).dwError, static_cast<uint32_t>(-5103011));
    WaitForIdleTransfers();
    // Taken after the expired upload, which did reach the server, so that only the oversized
    // request is measured.
    const size_t before = server.Requests().size();
    // The full 65536 bytes are needed here; a short chunk could still fit beside the long key.
    EXPECT_EQ(Upload(LocalFile("b.bin", Pattern(65536, 1))).dwError, 1u);
    EXPECT_TRUE(log.Contains("minifile-upload: mvd_file_upload_req_encoder failed !"));
    EXPECT_EQ(server.Requests().size(), before);
}

TEST_F(SmallFileE2ETest, AServerThatAcceptsAndNeverAnswersTimesTheTransferOut) {
    vx::Settings::Instance().Set("smallfile.socket_timeout_ms", "20000");
    const std::string fileId = server.Store(Pattern(100, 1));
    server.SetHold(true);
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload);
        // One more than the requests seen so far, as the hold is not lifted between the rounds.
        // Waiting for it makes sure the transfer has reached the server before the clock moves.
        const size_t held = server.Requests().size() + 1;
        uint32_t cookie = 0;
        if (upload) {
            DeviceSdkApi::UploadMiniFile(LocalFile("held.bin", Pattern(100, 1)), kFileType, &cookie);
        } else {
            DeviceSdkApi::DownloadMiniFile(fileId, kFileType, "", &cookie);
        }
        ASSERT_TRUE(server.WaitForHeld(static_cast<int>(held), 10000));
        // The time-out runs on the manual clock: at 19999 ms nothing may have ended, and one more
        // millisecond reaches the 20000 set above.
        s.clock->Advance(19999);
        EXPECT_EQ(CountEvents("OnMiniFileTransferComplete(" + std::to_string(cookie) + ","), 0u);
        s.clock->Advance(1);
        EXPECT_EQ(WaitComplete(cookie).dwError, 1u);
        // Lets the first transfer leave its slot before the next round starts.
        WaitForIdleTransfers();
    }
}

// The authorisation service fails the fetch made at sign-in, and every fetch after it.
class SmallFileNoAuthE2ETest : public SmallFileE2ETest,
                               public ::testing::WithParamInterface<sim::SmallFileAuthService::Answer> {
protected:
    // SetUp runs after construction, so its call reaches this override and the parameter decides
    // the sign-in fetch.
    sim::SmallFileAuthService::Answer FirstAuthAnswer() const override { return GetParam(); }
};

TEST_P(SmallFileNoAuthE2ETest, QueuedTasksEndWithOneFailureEachAndALaterTaskFetchesAgain) {
    std::vector<uint32_t> cookies;
    for (int i = 0; i < 5; ++i) {
        uint32_t cookie = 0;
        DeviceSdkApi::UploadMiniFile(LocalFile("q" + std::to_string(i), Pattern(10, 1)), kFileType, &cookie);
        // Tasks are accepted without an authorisation; they wait in the queue for one.
        ASSERT_NE(cookie, 0u);
        cookies.push_back(cookie);
    }
    // Ten hours of manual time, enough for the fetch's retries to run out; the waiting tasks then
    // end with 21.
    s.clock->Advance(10ull * 3600 * 1000);
    for (uint32_t cookie : cookies) {
        EXPECT_EQ(WaitComplete(cookie).dwError, 21u);
        EXPECT_EQ(CountEvents("OnMiniFileTransferComplete(" + std::to_string(cookie) + ","), 1u);
    }
    EXPECT_EQ(GetMiniFileTransIMPL()->GetQueueSize(), 0u);
    // No transfer is attempted without an authorisation, so the file server has seen nothing.
    EXPECT_TRUE(server.Requests().empty());

    auth.SetAnswer(sim::SmallFileAuthService::Answer::kGood);
    // Giving up is not final: a new task triggers another fetch, and a good answer lets it
    // through.
    EXPECT_EQ(Upload(LocalFile("later", Pattern(10, 2))).dwError, 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, SmallFileNoAuthE2ETest,
                         ::testing::Values(sim::SmallFileAuthService::Answer::kSilent,
                                           sim::SmallFileAuthService::Answer::kError,
                                           sim::SmallFileAuthService::Answer::kUnreadable),
                         [](const auto& info) {
                             // gtest allows only letters, digits and underscores in these names;
                             // the default branch covers kUnreadable.
                             switch (info.param) {
                                 case sim::SmallFileAuthService::Answer::kSilent:
                                     return "Silent";
                                 case sim::SmallFileAuthService::Answer::kError:
                                     return "Error";
                                 default:
                                     return "Unreadable";
                             }
                         });

// The sign-in fetch goes unanswered, so tasks queue up until a later retry gets its answer.
class SmallFileLateAuthE2ETest : public SmallFileE2ETest {
protected:
    sim::SmallFileAuthService::Answer FirstAuthAnswer() const override {
        return sim::SmallFileAuthService::Answer::kSilent;
    }
};

TEST_F(SmallFileLateAuthE2ETest, ALateAuthorisationStartsFourQueuedTasksAtOnce) {
    server.SetHold(true);
    std::vector<uint32_t> cookies;
    for (int i = 0; i < 8; ++i) {
        uint32_t cookie = 0;
        DeviceSdkApi::UploadMiniFile(LocalFile("w" + std::to_string(i), Pattern(10, static_cast<uint8_t>(i))),
                                     kFileType, &cookie);
        ASSERT_NE(cookie, 0u);
        cookies.push_back(cookie);
    }
    auth.SetAnswer(sim::SmallFileAuthService::Answer::kGood);
    // Steps well inside a transfer's socket time-out, up to the retry that is answered.
    for (int i = 0; i < 100 && auth.Requests().size() < 2; ++i) s.clock->Advance(10000);
    ASSERT_EQ(auth.Requests().size(), 2u);
    // One answer has to fill all four slots at once: the hold keeps any of them from finishing, so
    // four held requests cannot come from tasks run one after another. The other four of the eight
    // stay queued.
    EXPECT_TRUE(server.WaitForHeld(4, 10000));
    EXPECT_EQ(GetMiniFileTransIMPL()->GetQueueSize(), 4u);
    server.SetHold(false);
    for (uint32_t cookie : cookies) EXPECT_EQ(WaitComplete(cookie).dwError, 0u);
    EXPECT_EQ(server.GetMaxInFlight(), 4);
}

}  // namespace

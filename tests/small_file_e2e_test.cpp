// Small files end to end: the authorisation over "ConfigPushSvc.RTOSReq" through the fake host
// channel, then chunked uploads and ranged downloads over raw HTTP against the back end's loopback
// small-file server, reported through the flat API's callback pair.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/smallfile/mini_file_key.h"
#include "core/smallfile/mini_file_trans_impl.h"
#include "platform/base/log.h"
#include "platform/base/md5.h"
#include "sim/backend_small_file_auth.h"
#include "sim/small_file_server.h"
#include "tests/signed_in_session.h"

namespace {

constexpr uint32_t kFileType = 2201;

struct Completion {
    uint32_t dwError = 0;
    std::string strData;
    std::string strFileKey;
};

CBIBuffer Pattern(size_t size, uint8_t seed) {
    CBIBuffer bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return bytes;
}

CBIBuffer ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return CBIBuffer(std::string_view(bytes));
}

void WriteFile(const std::string& path, const CBIBuffer& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.GetBuffer()), bytes.GetSize());
}

class SmallFileE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        server.ServeThisProcess();
        ASSERT_TRUE(s.SignIn());
        ASSERT_EQ(auth.Requests(), std::vector<std::string>{std::to_string(e2e::kTinyId)});
    }

    // Waits (real time: the transfers run on their own threads over loopback) for the one completion
    // of `cookie`.
    Completion WaitComplete(uint32_t cookie) {
        const std::string prefix = "OnMiniFileTransferComplete(" + std::to_string(cookie) + ",";
        const std::string event = e2e::Listener().WaitFor(prefix);
        EXPECT_FALSE(event.empty()) << "no completion for " << cookie;
        Completion c;
        if (event.empty()) return c;
        const std::string rest = event.substr(prefix.size(), event.size() - prefix.size() - 1);
        const size_t a = rest.find(','), b = rest.rfind(',');
        c.dwError = static_cast<uint32_t>(std::stoul(rest.substr(0, a)));
        c.strData = rest.substr(a + 1, b - a - 1);
        c.strFileKey = rest.substr(b + 1);
        return c;
    }
    uint32_t CountEvents(const std::string& prefix) const {
        uint32_t n = 0;
        for (const auto& e : e2e::Listener().Events()) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    // Waits until no task runs or waits, then lets "Main" finish what the last one posted.
    void WaitForIdleTransfers() {
        for (int i = 0; i < 1000 && (GetMiniFileTransIMPL()->GetRunningCount() != 0 ||
                                     GetMiniFileTransIMPL()->GetQueueSize() != 0);
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        s.Settle();
    }
    std::string LocalFile(const std::string& name, const CBIBuffer& content) {
        const std::string path = s.Dir() + "/" + name;
        WriteFile(path, content);
        return path;
    }
    std::string ReceiveFolder() const { return s.Dir() + "/" + std::to_string(e2e::kTinyId) + "/file"; }
    Completion Upload(const std::string& path) {
        uint32_t cookie = 0;
        DeviceSdkApi::UploadMiniFile(path, kFileType, &cookie);
        EXPECT_NE(cookie, 0u);
        return WaitComplete(cookie);
    }
    Completion Download(const std::string& fileId, const std::string& key) {
        uint32_t cookie = 0;
        DeviceSdkApi::DownloadMiniFile(fileId, kFileType, key, &cookie);
        EXPECT_NE(cookie, 0u);
        return WaitComplete(cookie);
    }

    sim::SmallFileServer server{"sim_mini"};
    e2e::SignedInSession s;
    sim::SmallFileAuthService auth{s.backend, server};
};

TEST_F(SmallFileE2ETest, AFileUploadsInChunksAndDownloadsBackByteIdentical) {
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
        std::vector<std::string> ends;
    } cases[] = {
        {65536, 0, {"65535"}},
        {65537, 0, {"65535", "65536"}},
        {1, 0, {"0"}},
        {0, 19, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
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
    server.SetHold(true);
    std::vector<uint32_t> cookies;
    for (int i = 0; i < 25; ++i) {
        uint32_t cookie = 0;
        DeviceSdkApi::UploadMiniFile(LocalFile("f" + std::to_string(i), Pattern(10, static_cast<uint8_t>(i))),
                                     kFileType, &cookie);
        ASSERT_NE(cookie, 0u) << i;
        cookies.push_back(cookie);
        if (i == 3) {
            ASSERT_TRUE(server.WaitForHeld(4, 10000));
        }
    }
    EXPECT_EQ(GetMiniFileTransIMPL()->GetQueueSize(), 21u);
    vx::LogCapture log;
    uint32_t refused = 0;
    DeviceSdkApi::UploadMiniFile(LocalFile("f25", Pattern(10, 25)), kFileType, &refused);
    EXPECT_EQ(refused, 0u);
    EXPECT_TRUE(log.Contains("minibuff: queue is full, can't add anymore!"));
    EXPECT_FALSE(server.WaitForHeld(5, 200));  // a fifth never starts while four are held

    server.SetHold(false);
    for (uint32_t cookie : cookies) EXPECT_EQ(WaitComplete(cookie).dwError, 0u);
    EXPECT_EQ(server.GetMaxInFlight(), 4);
    EXPECT_EQ(server.Requests().size(), 25u);
}

TEST_F(SmallFileE2ETest, AnExpiredAuthorisationIsRenewedOnceAndTheNextTransferUsesIt) {
    server.ExpireAuthKey();
    const Completion failed = Upload(LocalFile("a.txt", Pattern(500, 1)));
    EXPECT_EQ(failed.dwError, static_cast<uint32_t>(-5103011));
    WaitForIdleTransfers();
    ASSERT_EQ(auth.Requests().size(), 2u);

    const Completion ok = Upload(LocalFile("b.txt", Pattern(500, 2)));
    EXPECT_EQ(ok.dwError, 0u);
    EXPECT_EQ(server.Requests().back().entries.at("authkey"), "sim-auth-2");
    WaitForIdleTransfers();
    EXPECT_EQ(auth.Requests().size(), 2u);
}

TEST_F(SmallFileE2ETest, EveryFailedDownloadEndsInOneFailureReport) {
    const CBIBuffer content = Pattern(70000, 9);
    const Completion up = Upload(LocalFile("clip.mp4", content));
    ASSERT_EQ(up.dwError, 0u);
    const struct {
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
        EXPECT_EQ(Download(c.fileId ? c.fileId : up.strData, up.strFileKey).dwError, c.error);
    }
    server.SetStatusOverride(std::nullopt);
    server.SetCorruptDownloads(false);
    const Completion down = Download(up.strData, up.strFileKey);
    ASSERT_EQ(down.dwError, 0u);
    EXPECT_EQ(ReadFile(down.strData), content);
}

TEST_F(SmallFileE2ETest, ANameFromThePeerStaysInsideTheFolderAndNeverReplacesAFile) {
    const CBIBuffer content = Pattern(1000, 5);
    const std::string fileId = server.Store(content);
    const auto digest = vx::Md5(content.Span());
    const std::string key =
        minifile::EncodeFileKey(digest.data(), "../../evil.txt", 0, minifile::kKeyWithName);
    std::filesystem::create_directories(ReceiveFolder());
    const CBIBuffer keep(std::string_view("keep me"));
    WriteFile(ReceiveFolder() + "/evil.txt", keep);

    const Completion down = Download(fileId, key);
    ASSERT_EQ(down.dwError, 0u);
    EXPECT_EQ(down.strData, ReceiveFolder() + "/evil(1).txt");
    EXPECT_EQ(ReadFile(down.strData), content);
    EXPECT_EQ(ReadFile(ReceiveFolder() + "/evil.txt"), keep);
    EXPECT_FALSE(std::filesystem::exists(s.Dir() + "/evil.txt"));
    EXPECT_FALSE(std::filesystem::exists(s.Dir() + "/" + std::to_string(e2e::kTinyId) + "/evil.txt"));
}

}  // namespace

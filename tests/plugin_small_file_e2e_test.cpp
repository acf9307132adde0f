// Small-file downloads through the plug-in's engine: the authorisation over the host's CS requests,
// the ranged download from the back end's loopback small-file server, and the file taken into the
// engine's receive folder under a name of the key's digest before the completion is heard.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/md5.h"
#include "platform/host/host_files.h"
#include "apps/nexhost/engine_subscribers.h"
#include "sim/backend_small_file_auth.h"
#include "sim/small_file_server.h"
#include "tests/plugin_host.h"

namespace {

constexpr uint64_t kAccount = 10001;
constexpr uint32_t kFileType = 2201;

using apps::MiniFileSubscriber;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PluginSmallFileE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        server.ServeThisProcess();
        sim::LoginAccount account;
        account.u64TinyId = 900000000000001ULL;
        host.login.SetAccount(kAccount, account);
        host.host->Context()->SubscribeHostEvent(IID_OF(NEXFileTransferEvents), GUID_NULL, nullptr,
                                                 static_cast<NEXFileTransferEvents*>(files.get()));
        host.Start();
        host.Settle();
        ASSERT_EQ(host.engine.QueryInterface(transfer), S_OK);
    }
    // Waits (real time: transfers run on threads of their own over loopback) for `count` completions.
    std::vector<std::string> WaitForCompletions(size_t count) {
        host.WaitRealTime([&] { return files->Heard().size() >= count; });
        return files->Heard();
    }
    // Where the engine keeps received files, as the host resolves it.
    static std::string ReceiveFolder() {
        std::string folder = Util::Convert::Utf8FromWS(FS::ConvertToPureFile(L"UserDataFileRecv:NEXFile\\"));
        return folder.back() == '/' ? folder : folder + "/";
    }

    sim::SmallFileServer server{"sim_mini"};
    tests::PluginHost host{kAccount};
    sim::SmallFileAuthService auth{host.backend, server};
    CComPtr<MiniFileSubscriber> files{new MiniFileSubscriber};
    CComPtr<INEXEngineFileTransfer> transfer;
};

TEST_F(PluginSmallFileE2ETest, ADownloadEndsInTheReceiveFolderUnderTheDigestOfItsKey) {
    const std::string content = "a small file of the back end";
    const std::string fileId = server.Store(CBIBuffer(std::string_view(content)));
    uint64_t cookie = 0;
    ASSERT_EQ(transfer->DownloadMiniFile(Util::Convert::Utf8ToWS(fileId).c_str(), kFileType, nullptr, &cookie), S_OK);

    const std::vector<std::string> heard = WaitForCompletions(1);
    ASSERT_EQ(heard.size(), 1u);
    const auto digest = vx::Md5({reinterpret_cast<const uint8_t*>(fileId.data()), fileId.size()});
    const std::string path = ReceiveFolder() + vx::ToHex(digest);
    EXPECT_EQ(heard[0], "OnMiniFileTransferComplete(" + std::to_string(cookie) + ",0," + path + ")");
    EXPECT_EQ(ReadFile(path), content);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].entries.at("fileid"), fileId);
}

// A download the core does not take answers a failure at once, and nothing is heard of it later.
TEST_F(PluginSmallFileE2ETest, ARefusedDownloadAnswersItsFailure) {
    EXPECT_EQ(transfer->DownloadMiniFile(L"", kFileType, nullptr, nullptr), E_INVALIDARG);

    // Distinct files: downloads of one file id race for one name in the core's folder.
    int stored = 0;
    const auto next = [&] {
        const std::string fileId =
            server.Store(CBIBuffer(std::string_view("held " + std::to_string(++stored))));
        return transfer->DownloadMiniFile(Util::Convert::Utf8ToWS(fileId).c_str(), kFileType, nullptr, nullptr);
    };
    // One download first, so the authorisation is there and every queued task can start at once.
    ASSERT_EQ(next(), S_OK);
    ASSERT_EQ(WaitForCompletions(1).size(), 1u);

    // Four run and 21 wait while the server holds them: the next one finds the queue full.
    server.SetHold(true);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(next(), S_OK) << i;
    ASSERT_TRUE(server.WaitForHeld(4, 10000));
    for (int i = 0; i < 21; ++i) ASSERT_EQ(next(), S_OK) << i;
    EXPECT_EQ(next(), E_FAIL);

    server.SetHold(false);
    EXPECT_EQ(WaitForCompletions(26).size(), 26u);
    host.Settle();
    const std::vector<std::string> heard = files->Heard();
    EXPECT_EQ(heard.size(), 26u);  // nothing of the refused one
    for (const std::string& line : heard) {
        EXPECT_EQ(line.rfind("OnMiniFileTransferComplete(", 0), 0u) << line;
        EXPECT_NE(line.find(",0," + ReceiveFolder()), std::string::npos) << line;
    }
}

}  // namespace

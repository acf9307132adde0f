#include "plugin/plugin_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_services.h"
#include "platform/host/message_loop.h"
#include "plugin/host_context.h"

namespace {

class PluginHelpersTest : public ::testing::Test {
protected:
    PluginHelpersTest() {
        host::HostServices::Options options;
        options.strDataFolder = m_dir.Path();
        options.strStringTable = NEX_STRING_TABLE;
        m_host = std::make_unique<host::HostServices>(std::move(options));
        plugin::SetHostContext(m_host->Context());
    }
    ~PluginHelpersTest() override { plugin::SetHostContext(nullptr); }
    // The helpers are the main thread's: the host runs each test's calls there.
    static void OnMain(const std::function<void()>& block) { ASSERT_TRUE(Util::Misc::RunOnMainLoop(block)); }

    vx::testing::ScopedTempDir m_dir{"nex_helpers"};
    std::unique_ptr<host::HostServices> m_host;
};

TEST_F(PluginHelpersTest, ProductIconUrlsSplitThePaddedIdAndKeepTheWholeOne) {
    OnMain([&] {
        struct Case {
            uint32_t productId;
            const wchar_t* url;
        };
        const Case cases[] = {
            {1234, L"https://device-icons.invalid/00/00/12/34/1234.png"},
            {123456789, L"https://device-icons.invalid/23/45/67/89/123456789.png"},
        };
        for (const Case& c : cases) EXPECT_EQ(plugin::BuildProductIconUrl(c.productId), c.url) << c.productId;
    });
}

TEST_F(PluginHelpersTest, ADeviceEventOfNoDeviceReportsProductZero) {
    OnMain([&] {
        const size_t before = host::RecordedReports().size();
        plugin::ReportDeviceEvent(0, 134239465, 0, CMVBSTR(L"extra"));
        plugin::ReportDeviceEvent(987654321012ULL, 134239466, 77, CMVBSTR());
        const auto reports = host::RecordedReports();
        ASSERT_EQ(reports.size(), before + 2);
        EXPECT_EQ(reports[before], (host::ReportRecord{134241311, 134239465, 0, L"0", L"extra", 0}));
        EXPECT_EQ(reports[before + 1],
                  (host::ReportRecord{134241311, 134239466, 77, L"987654321012", L"", 0}));
    });
}

TEST_F(PluginHelpersTest, TheDefaultCameraFolderIsCreatedStoredAndThenReturnedAsStored) {
    OnMain([&] {
        const std::wstring folder = plugin::GetCameraRecordFolder(42);
        EXPECT_EQ(Util::Convert::Utf8FromWS(folder), m_dir.Path() + "/UserData/NEX/IPCAM");
        EXPECT_TRUE(std::filesystem::is_directory(Util::Convert::Utf8FromWS(folder)));
        EXPECT_EQ(m_host->Config()->Saves().size(), 2u);  // stored

        std::filesystem::remove_all(Util::Convert::Utf8FromWS(folder));
        EXPECT_EQ(plugin::GetCameraRecordFolder(42), folder);  // the stored value, nothing made again
        EXPECT_FALSE(std::filesystem::exists(Util::Convert::Utf8FromWS(folder)));
        EXPECT_EQ(m_host->Config()->Saves().size(), 2u);
    });
}

TEST_F(PluginHelpersTest, BufferPointerCreatesItsBufferOnlyWhenWritten) {
    plugin::MVBufferPtr buffer;
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.Get(), nullptr);
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(buffer.Write(bytes, 3), 3u);
    EXPECT_EQ(buffer.Write(bytes, 2), 2u);
    EXPECT_EQ(buffer.GetSize(), 5u);
    EXPECT_EQ(buffer.SetSize(2), 2u);

    plugin::MVBufferPtr copy;
    copy.Assign(buffer.Get());
    EXPECT_EQ(std::vector<uint8_t>(copy.GetData(), copy.GetData() + copy.GetSize()),
              (std::vector<uint8_t>{1, 2}));
    EXPECT_NE(copy.Get(), buffer.Get());
    copy.Assign(nullptr);
    EXPECT_EQ(copy.Get(), nullptr);
}

TEST_F(PluginHelpersTest, UnreadCountsAndTheViewerGoThroughTheHostsServices) {
    OnMain([&] {
        m_host->Lookup()->SetConversation(L"device", L"msg", L"42", 3);
        EXPECT_EQ(plugin::GetDeviceUnreadCount(42), 3u);
        EXPECT_EQ(plugin::GetDeviceUnreadCount(43), 0u);

        plugin::SetWebViewerVars(L"/pics/a.jpg");
        const auto opened = m_host->FileUpload()->Recorded();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].path, L"/pics/a.jpg");
        EXPECT_EQ(opened[0].word1, 0u);
        EXPECT_EQ(opened[0].word2, 4u);
        EXPECT_NE(opened[0].vars.find("g_dwLoadingType"), std::string::npos);
        EXPECT_NE(opened[0].vars.find("/pics/a.jpg"), std::string::npos);
    });
}

}  // namespace

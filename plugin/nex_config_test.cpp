/*
 * Checks the settings accessor and the NAS path functions against a host::HostServices whose data
 * lies in a temporary folder. Calls into the settings run on the main loop, while the store's list
 * of saves is inspected from the test body. Persistence is shown by stopping the host and starting
 * a new one on the same folder, and once more with a forked process as the writer.
 */
#include "plugin/nex_config.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_services.h"
#include "platform/host/message_loop.h"
#include "plugin/host_context.h"

namespace {

using Save = host::ConfigStore::SaveRecord;

// The settings are the main thread's: the host runs each test's calls there.
void OnMain(const std::function<void()>& block) { ASSERT_TRUE(Util::Misc::RunOnMainLoop(block)); }

// Owns a folder that outlasts the host, so a test can call Stop and Start and meet its own stored
// file again.
class NEXConfigTest : public ::testing::Test {
protected:
    NEXConfigTest() { Start(); }
    ~NEXConfigTest() override { Stop(); }
    void Start() {
        host::HostServices::Options options;
        options.strDataFolder = m_dir.Path();
        m_host = std::make_unique<host::HostServices>(std::move(options));
        plugin::SetHostContext(m_host->Context());
    }
    void Stop() {
        // The context is cleared first, so that plug-in code cannot reach a destroyed host through
        // it.
        plugin::SetHostContext(nullptr);
        m_host.reset();
    }

    vx::testing::ScopedTempDir m_dir{"nex_config"};
    std::unique_ptr<host::HostServices> m_host;
};

TEST_F(NEXConfigTest, WrittenValuesAreSavedWhenTheAccessorEndsAndReadBackFromTheFile) {
    OnMain([] {
        plugin::NEXConfig config;
        config.SetInt("NEXCamQuality_42", 1);
        config.SetBool("NEXCamOptimize_42", true);
        config.SetString("NEXCamPath_42", L"/rec/42");
    });
    // Three writes give only two records: the destructor makes one SaveConfig and one CommitConfig
    // call, both with the flag 1.
    EXPECT_EQ(m_host->Config()->Saves(), (std::vector<Save>{{12, L"NEX", 1}, {17, L"NEX", 1}}));
    // A new host reads the store's file from scratch.
    Stop();
    Start();
    OnMain([] {
        plugin::NEXConfig config;
        EXPECT_EQ(config.GetInt("NEXCamQuality_42", 0), 1);
        EXPECT_TRUE(config.GetBool("NEXCamOptimize_42", false));
        EXPECT_EQ(config.GetString("NEXCamPath_42", L""), L"/rec/42");
        // Absent keys and keys of another type give the default.
        EXPECT_EQ(config.GetInt("NEXCamQuality_43", 2), 2);
        EXPECT_EQ(config.GetInt("NEXCamPath_42", 7), 7);
    });
}

// The next run of the program: a process of its own writes, this one reads.
TEST(NEXConfigProcessTest, ValuesSurviveTheProcessThatWroteThem) {
    vx::testing::ScopedTempDir dir{"nex_config_process"};
    auto startHost = [&] {
        host::HostServices::Options options;
        options.strDataFolder = dir.Path();
        auto h = std::make_unique<host::HostServices>(std::move(options));
        plugin::SetHostContext(h->Context());
        return h;
    };
    // Forked before this process starts a host, so the writer and the reader share nothing but the
    // folder's contents.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            // The enclosing block destroys the host before _exit, which runs no destructors of its
            // own.
            auto h = startHost();
            // Called directly, without the assertion in OnMain: the parent sees just the child's
            // exit status and checks the write by reading the value itself.
            Util::Misc::RunOnMainLoop([] {
                plugin::NEXConfig config;
                config.SetInt("NEXCamQuality_42", 1);
            });
        }
        plugin::SetHostContext(nullptr);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto h = startHost();
    OnMain([] {
        plugin::NEXConfig config;
        EXPECT_EQ(config.GetInt("NEXCamQuality_42", 0), 1);
    });
    plugin::SetHostContext(nullptr);
}

TEST_F(NEXConfigTest, AnAccessorThatOnlyReadsDoesNotSave) {
    OnMain([] {
        plugin::NEXConfig config;
        // Getters leave m_bDirty at 0, so the destructor skips the save.
        config.GetInt("NEXPrinter_TipShowTime", 0);
        config.GetString("NEXCamPath_1", L"x");
    });
    EXPECT_TRUE(m_host->Config()->Saves().empty());
}

TEST_F(NEXConfigTest, BothNASFoldersLiveUnderTheUploadKey) {
    OnMain([] {
        ASSERT_EQ(plugin::SetNASDefaultPath(L"/nas/down", false), S_OK);
        CComPtr<IConfigSection> section;
        ASSERT_TRUE(plugin::OpenNASDefaultPathSection(L"strDownloadPath", section));
        CMVBSTR raw;
        // Read through the bare section to show where the value lies: the section is named for
        // downloads, the key for uploads.
        ASSERT_EQ(section->GetString("strUploadPath", &raw), S_OK);
        EXPECT_EQ(raw.str(), L"/nas/down");
        EXPECT_EQ(section->GetString("strDownloadPath", &raw), E_FAIL);

        CMVBSTR path;
        EXPECT_EQ(plugin::GetNASDefaultPath(&path, false), S_OK);
        EXPECT_EQ(path.str(), L"/nas/down");
        EXPECT_EQ(plugin::GetNASDefaultPath(&path, true), E_FAIL);  // nothing stored for uploads
    });
    // The path survives the program.
    Stop();
    Start();
    OnMain([] {
        CMVBSTR path;
        EXPECT_EQ(plugin::GetNASDefaultPath(&path, false), S_OK);
        EXPECT_EQ(path.str(), L"/nas/down");
    });
}

TEST_F(NEXConfigTest, WithoutTheStoreReadsGiveDefaultsAndNASCallsFail) {
    // With a null service the accessor gets no section, and its destructor finds nothing to save
    // through.
    m_host->Context()->RegisterService(plugin::service::kConfig, nullptr);
    OnMain([] {
        {
            // The inner block ends the accessor, dirty from SetInt, while the service is still
            // missing.
            plugin::NEXConfig config;
            config.SetInt("NEXCamQuality_42", 1);
            // The 1 was dropped for want of a section, so the default 2 comes back.
            EXPECT_EQ(config.GetInt("NEXCamQuality_42", 2), 2);
        }
        CMVBSTR path;
        EXPECT_EQ(plugin::GetNASDefaultPath(&path, true), E_FAIL);
        EXPECT_EQ(plugin::SetNASDefaultPath(L"/x", true), E_FAIL);
    });
    EXPECT_TRUE(m_host->Config()->Saves().empty());
}

}  // namespace

#include "platform/host/host_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/system_files.h"
#include "platform/base/testing/temp_dir.h"

namespace {

// A machine given by its files: the memory figures and the online CPUs.
class HostMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_dir.Path() + "/proc");
        std::filesystem::create_directories(m_dir.Path() + "/sys/devices/system/cpu");
        vx::SetSystemRoot(m_dir.Path());
    }
    void TearDown() override { vx::SetSystemRoot(""); }
    void Write(const std::string& path, const std::string& text) {
        std::ofstream(m_dir.Path() + path) << text;
    }

    vx::testing::ScopedTempDir m_dir{"nex_host_machine"};
};

TEST_F(HostMachineTest, ReportsTheMemoryOfTheMachinesFiles) {
    struct Case {
        const char* meminfo;
        bool ok;
        uint64_t total, avail;
        uint32_t load;
    };
    const Case cases[] = {
        {"MemTotal:  4194304 kB\nMemFree: 1 kB\nMemAvailable: 1048576 kB\n", true, 4ull << 30, 1ull << 30,
         75},
        {"MemTotal: 2097152 kB\nMemAvailable: 2097152 kB\n", true, 2ull << 30, 2ull << 30, 0},
        {"MemTotal: 100 kB\n", false, 0, 0, 0},
        {"MemTotal: 100 kB\nMemAvailable: 200 kB\n", false, 0, 0, 0},
        {"MemTotal: 99999999999999999999 kB\nMemAvailable: 1 kB\n", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meminfo);
        Write("/proc/meminfo", c.meminfo);
        MEMORYSTATUSEX status{};
        status.dwLength = sizeof status;
        ASSERT_EQ(GlobalMemoryStatusEx(&status) != 0, c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(status.ullTotalPhys, c.total);
        EXPECT_EQ(status.ullAvailPhys, c.avail);
        EXPECT_EQ(status.dwMemoryLoad, c.load);
    }
    MEMORYSTATUSEX unsized{};
    EXPECT_FALSE(GlobalMemoryStatusEx(&unsized));
}

TEST_F(HostMachineTest, IsASixtyFourBitSystemAfterVistaWithTheOnlineProcessors) {
    for (const auto& [online, count] : {std::pair{"0-3,6\n", 5u}, std::pair{"0\n", 1u}, std::pair{"", 1u}}) {
        Write("/sys/devices/system/cpu/online", online);
        SYSTEM_INFO info{};
        GetNativeSystemInfo(&info);
        EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
        EXPECT_EQ(info.dwNumberOfProcessors, count) << online;
    }
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_TRUE(Version::GetVersionExW(&version));
    EXPECT_GE(version.dwMajorVersion, 6u);  // Vista is 6.0, the older system 5.x
    OSVERSIONINFOW unsized{};
    EXPECT_FALSE(Version::GetVersionExW(&unsized));
}

}  // namespace

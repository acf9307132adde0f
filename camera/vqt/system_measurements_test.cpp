/*
 * Checks the PC's figures against input the tests script, so that the machine running them has no
 * say. FixtureRoot writes the system files a case needs into a temporary directory and makes that
 * the system root; ScriptedSampler hands out listed CPU times and adds up the waits it is asked
 * for. Both install themselves when constructed and put the default back when destroyed, so a
 * guard has to live around the call it serves. Where a figure cannot be had, the cases pin the
 * return value and what the caller's variable holds.
 */
#include "camera/vqt/system_measurements.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "platform/base/settings.h"
#include "platform/base/system_files.h"
#include "platform/host/host_context.h"
#include "platform/host/proxy_settings_service.h"
#include "plugin/host_context.h"
#include "platform/base/testing/temp_dir.h"

namespace vqt {
namespace {

using Files = std::map<std::string, std::string>;

// A system root made of the given files (path → content).
class FixtureRoot {
public:
    explicit FixtureRoot(const Files& files) {
        for (const auto& [path, content] : files) {
            // Joined as strings: the paths begin with '/', and the filesystem library's own '/'
            // operator would drop the temporary directory in front of an absolute path.
            const std::filesystem::path full = m_dir.Path() + path;
            std::filesystem::create_directories(full.parent_path());
            // A path ending in '/' stands for an empty directory: its parent path is the directory
            // itself, already created above. For the others the temporary stream closes at the end
            // of the statement, so the content is written before anything reads it.
            if (path.back() != '/') std::ofstream(full) << content;
        }
        vx::SetSystemRoot(m_dir.Path());
    }
    // This body runs before m_dir is destroyed, so the system root has stopped naming the
    // directory by then.
    ~FixtureRoot() { vx::SetSystemRoot({}); }

private:
    vx::testing::ScopedTempDir m_dir;
};

class ScriptedSampler final : public SystemSampler {
public:
    // Samplers do not nest: the destructor installs null, not the sampler that was there before.
    explicit ScriptedSampler(std::vector<CpuTimes> samples) : m_samples(std::move(samples)) { SetSystemSampler(this); }
    ~ScriptedSampler() override { SetSystemSampler(nullptr); }
    bool ReadCpuTimes(CpuTimes& out) override {
        // Running out of samples is how a case scripts a failed read.
        if (m_next >= m_samples.size()) return false;
        out = m_samples[m_next++];
        return true;
    }
    void Pause(uint32_t ms) override { pausedMs += ms; }
    uint32_t pausedMs = 0;

private:
    std::vector<CpuTimes> m_samples;
    size_t m_next = 0;
};

TEST(GetCPUUsageTest, SamplesUntilAPassShowsUsage) {
    const struct Case {
        const char* name;
        // Neighbouring passes share a sample, so n passes need n + 1 of them. In the second case
        // the first pass is all idle; the second adds 100 idle, 100 kernel and 10 user, which is
        // 10 busy of 110, or 9.09 % plus the 0.5 for rounding, with no truncation afterwards. When
        // no time passed the total is 0, and the pass counts as quiet.
        std::vector<CpuTimes> samples;  // {idle, kernel (with idle), user}
        bool ok;
        double percent;  // the caller's 0 when no pass shows usage
        // At 100 ms a pass this also tells how many passes ran.
        uint32_t pausedMs;
    } cases[] = {
        // Busy 3 of 8 over the first pass: 37.5 % reported as 3800 hundredths.
        {"three eighths", {{0, 0, 0}, {5, 6, 2}}, true, 38.0, 100},
        {"a quiet first pass", {{0, 0, 0}, {100, 100, 0}, {200, 200, 10}}, true, 10.0 / 110 * 100 + 0.5, 200},
        {"five quiet passes", {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}, {5, 5, 0}}, true, 0, 500},
        {"no time passed", {{7, 7, 7}, {7, 7, 7}, {7, 7, 7}, {7, 7, 7}, {7, 7, 7}, {7, 7, 7}}, true, 0, 500},
        {"a sample fails", {{0, 0, 0}}, false, 0, 100},
        {"no first sample", {}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSampler sampler(c.samples);
        double percent = 0;
        EXPECT_EQ(GetCPUUsage(percent), c.ok);
        EXPECT_DOUBLE_EQ(percent, c.percent);
        EXPECT_EQ(sampler.pausedMs, c.pausedMs);
    }
    ScriptedSampler threeEighths({{0, 0, 0}, {5, 6, 2}});
    double percent = 0;
    ASSERT_TRUE(GetCPUUsage(percent));
    // The comparison above forgives a difference in the last bits; this truncating cast does not,
    // as a value just below 38 would give 3799.
    EXPECT_EQ(static_cast<uint32_t>(percent * 100), 3800u);
}

TEST(GetCPUUsageTest, ProcStatCountsIdleAsKernelTime) {
    CpuTimes t;
    ASSERT_TRUE(ParseProcStat("cpu  10 2 30 400 5 6 7 8 0 0\ncpu0 1 2 3 4\n", t));
    // Idle 400 plus iowait 5.
    EXPECT_EQ(t.idle, 405u);
    // System 30, irq 6, softirq 7 and steal 8 on top of the idle sum, 456 in all.
    EXPECT_EQ(t.kernel, 30u + 6 + 7 + 8 + 405);
    // User 10 plus nice 2.
    EXPECT_EQ(t.user, 12u);
    EXPECT_FALSE(ParseProcStat("intr 1 2 3 4\n", t));
    EXPECT_FALSE(ParseProcStat("", t));
}

// The load is what is not available: (8388608 - 2097152) / 8388608 is 75 %. MemFree is set to 1 kB
// so that using it by mistake would show. A missing MemAvailable and a total of 0, which cannot be
// divided by, are both failures.
TEST(GetMemUsageTest, LoadFromMemInfo) {
    const struct {
        const char* meminfo;
        bool ok;
        uint32_t load;
    } cases[] = {
        {"MemTotal:       8388608 kB\nMemFree:  1 kB\nMemAvailable:   2097152 kB\n", true, 75},
        {"MemTotal:       8388608 kB\n", false, 0},
        {"MemTotal: 0 kB\nMemAvailable: 0 kB\n", false, 0},
    };
    for (const auto& c : cases) {
        FixtureRoot root(Files{{"/proc/meminfo", c.meminfo}});
        uint32_t load = 0;
        EXPECT_EQ(GetMemUsage(load), c.ok) << c.meminfo;
        EXPECT_EQ(load, c.load);
    }
    FixtureRoot none(Files{});
    uint32_t load = 0;
    EXPECT_FALSE(GetMemUsage(load));
}

TEST(GetPCInfoTest, EightGibibytesAreEightThousandOneHundredNinetyTwoMegabytes) {
    // The online list "0-3,6" is a range of four plus one, hence 5 cores. With no cpufreq file in
    // this root the frequency comes from cpuinfo, its fraction cut off, and 8388608 kB / 1024 is
    // 8192 MB.
    FixtureRoot root(Files{{"/proc/meminfo", "MemTotal:       8388608 kB\nMemAvailable: 1 kB\n"},
                      {"/sys/devices/system/cpu/online", "0-3,6\n"},
                      {"/proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 2893.202\n"}});
    uint32_t cores = 0, mhz = 0, mb = 0;
    GetPCInfo(cores, mhz, mb);
    EXPECT_EQ(cores, 5u);
    EXPECT_EQ(mhz, 2893u);
    EXPECT_EQ(mb, 8192u);
}

TEST(GetPCInfoTest, AFigureNotHadIsAskedAgain) {
    uint32_t cores = 0, mhz = 0, mb = 0;
    {
        FixtureRoot empty(Files{});
        GetPCInfo(cores, mhz, mb);
        // The OR is 0 only when all three figures are.
        EXPECT_EQ(cores | mhz | mb, 0u);
    }
    // The same variables go in again, still 0, so each is fetched now. The frequency file counts
    // in kHz: 3600000 / 1000 is 3600 MHz, and there is no cpuinfo here to take it from.
    FixtureRoot root(Files{{"/proc/meminfo", "MemTotal: 2048 kB\nMemAvailable: 1024 kB\n"},
                      {"/sys/devices/system/cpu/online", "0\n"},
                      {"/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "3600000\n"}});
    GetPCInfo(cores, mhz, mb);
    EXPECT_EQ(cores, 1u);
    EXPECT_EQ(mhz, 3600u);
    EXPECT_EQ(mb, 2u);
}

// IPv6 servers are passed over, blanks around the line and the address are tolerated, and an octet
// above 255 makes the address invalid.
TEST(GetLocalDnsTest, FirstIPv4Nameserver) {
    const struct {
        const char* resolv;
        const wchar_t* dns;
    } cases[] = {
        {"# comment\nsearch lan\nnameserver 192.168.1.1\nnameserver 8.8.8.8\n", L"192.168.1.1"},
        {"nameserver fe80::1%eth0\nnameserver ::1\n  nameserver   10.0.0.53  \n", L"10.0.0.53"},
        {"search lan\n", L""},
        {"nameserver 300.1.1.1\n", L""},
    };
    for (const auto& c : cases) {
        FixtureRoot root(Files{{"/etc/resolv.conf", c.resolv}});
        EXPECT_EQ(GetLocalDns(), c.dns) << c.resolv;
    }
    // A missing file reads the same as one without a nameserver.
    FixtureRoot none(Files{});
    EXPECT_EQ(GetLocalDns(), L"");
}

TEST(GetProxyTypeTest, TheHostsSettingThroughItsServiceElseZero) {
    EXPECT_EQ(GetProxyType(), 0u);
    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
    context->RegisterService(IID_OF(IProxySettingsService), CComPtr<IProxySettingsService>(new host::ProxySettingsService));
    plugin::SetHostContext(context);
    EXPECT_EQ(GetProxyType(), 0u);  // the setting's default
    vx::Settings::Instance().Set("host.proxy_type", "3");
    EXPECT_EQ(GetProxyType(), 3u);
    // The context is taken away from the plugin before it is cleared, so GetProxyType cannot reach
    // a cleared one.
    plugin::SetHostContext(nullptr);
    context->Clear();
}

constexpr const char* kRouteHead = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n";

// What makes an interface wireless is a wireless or phy80211 directory under its entry, not its
// name: one case has a wlan0 with neither and expects the flag untouched.
TEST(IsWirelessTest, AWirelessInterfaceWithAnAddressAndTheDefaultRoute) {
    const std::string wlanDefault = std::string(kRouteHead) + "wlan0\t00000000\t0101A8C0\t0003\n" +
                                    "wlan0\t0001A8C0\t00000000\t0001\n";
    // Here wlan0 has a route to its own network, but the default route belongs to eth0.
    const std::string ethDefault = std::string(kRouteHead) + "eth0\t00000000\t0101A8C0\t0003\n" +
                                   "eth0\t0001A8C0\t00000000\t0001\n" + "wlan0\t0002A8C0\t00000000\t0001\n";
    const struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        // False only when the interface list or the route table is missing; finding no wireless
        // connection is still a success.
        bool ok;
        uint32_t flag;  // the caller's 7 when untouched
    } cases[] = {
        {"connected", {{"/sys/class/net/wlan0/wireless/", ""}, {"/sys/class/net/lo/", ""}, {"/proc/net/route", wlanDefault}},
         true, 1},
        {"connected through phy80211", {{"/sys/class/net/wlp2s0/phy80211/", ""},
                                        {"/proc/net/route", std::string(kRouteHead) + "wlp2s0\t00000000\t0101A8C0\t0003\n" +
                                                                "wlp2s0\t0001A8C0\t00000000\t0001\n"}},
         true, 1},
        {"no default route", {{"/sys/class/net/wlan0/wireless/", ""},
                              {"/proc/net/route", std::string(kRouteHead) + "wlan0\t0001A8C0\t00000000\t0001\n"}},
         true, 7},
        {"the default route is wired", {{"/sys/class/net/wlan0/wireless/", ""}, {"/sys/class/net/eth0/", ""},
                                        {"/proc/net/route", ethDefault}},
         true, 7},
        {"a wired interface with the default route", {{"/sys/class/net/wlan0/", ""}, {"/proc/net/route", wlanDefault}},
         true, 7},
        {"no route table", {{"/sys/class/net/wlan0/wireless/", ""}}, false, 7},
        {"no interface list", {{"/proc/net/route", wlanDefault}}, false, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureRoot root(c.files);
        // Neither 0 nor 1, so a write of either would show.
        uint32_t flag = 7;
        EXPECT_EQ(IsWireless(flag), c.ok);
        EXPECT_EQ(flag, c.flag);
    }
}

}  // namespace
}  // namespace vqt

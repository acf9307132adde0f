// File hashing against the system's md5sum and sha1sum, on sparse files with data patches so the
// digests depend on where every byte went.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "litetransfer/hash/sha_calculator.h"
#include "platform/base/md5.h"
#include "platform/base/sync.h"
#include "platform/base/task.h"
#include "platform/base/testing/run_on_task.h"
#include "platform/base/testing/temp_dir.h"

namespace {

// Keeps what the command prints up to the first space, which for md5sum and sha1sum is the hex
// digest without the file name. Empty when the pipe cannot be opened.
std::string Shell(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out.substr(0, out.find(' '));
}

// A sparse file of `size` bytes with a few bytes written at the start, around the 10 MB MD5's end,
// in the middle and at the end.
std::string MakeFile(const std::string& dir, uint64_t size) {
    const std::string path = dir + "/f" + std::to_string(size);
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    // For size 0 the last two offsets wrap round to huge values; the check against size below
    // skips them, as it skips the 10 MB patch in files that end earlier.
    for (uint64_t at : {uint64_t{0}, kCalc10MBytes - 2, size / 2 - 1, size - 3}) {
        const char patch[] = "nex";
        if (at >= size) continue;
        // Cut at the end of the file so that a patch cannot grow it: at 10002432 bytes the patch
        // at 10002430 writes 2 bytes. In longer files its third byte lies just past the 10 MB MD5,
        // whose digest would change if it were counted.
        const size_t n = std::min<uint64_t>(3, size - at);
        EXPECT_EQ(::pwrite(fd, patch, n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
    }
    ::close(fd);
    return path;
}

class RecordingSink : public CSHACalcSink {
public:
    void OnHashComplete(CVXTaskBase* resultTask, bool ok, uint32_t nextStep) override {
        m_pResultTask = resultTask;
        m_bOk = ok;
        m_dwNextStep = nextStep;
        // Signalled last: this runs on the worker, and the test thread reads the fields above once
        // its wait ends.
        m_done.Signal();
    }
    CVXTaskBase* m_pResultTask = nullptr;
    bool m_bOk = false;
    uint32_t m_dwNextStep = 0;
    CVXEvent m_done;
};

class FileHashTest : public ::testing::Test {
protected:
    // Runs a driver through the calculator and waits for its sink; the result of `Run`.
    bool Hash(CRefPtr<CCalcDriver>& driver, const std::string& path, uint32_t mask) {
        m_calc.CreateFileDriver(driver, path, mask);
        CRefPtr<RecordingSink> sink(new RecordingSink, false);
        // The test keeps its own reference, so the sink can still be read after the worker lets
        // go. The 7 is a marker that must come back unchanged.
        m_calc.DoCalc(driver, CRefPtr<CSHACalcSink>(sink.get()), 7);
        EXPECT_TRUE(sink->m_done.Wait(120000));
        EXPECT_EQ(sink->m_dwNextStep, 7u);
        return sink->m_bOk;
    }
    // An empty string when no task has that type or its result was not stored, as GetResult then
    // puts no bytes in out.
    static std::string Hex(const CCalcDriver* driver, uint32_t bit) {
        vx::stream out;
        CSHACalculator::GetResult(driver, bit, out);
        return vx::ToHex(out.Span());
    }
    // The three-part SHA-1 as the shell tools assemble it: head, middle and tail, then the size as
    // 8 bytes, least significant first.
    static std::string TriSha1Oracle(const std::string& path, uint64_t size) {
        // The start CCalcTriSHA1Task works out, valid from one sample's size up; for 200 MiB it is
        // 104857600 - 5242880 = 99614720.
        const uint64_t mid = size / 2 - kCalcTriPartBytes / 2;
        std::string sizeBytes;
        for (int i = 0; i < 8; ++i) {
            char b[8];
            // Octal escapes for the shell's printf, because a command string cannot carry zero
            // bytes. A size of 200 MiB, 0x0C800000, becomes \000\000\200\014 and four more \000.
            std::snprintf(b, sizeof b, "\\%03o", static_cast<unsigned>((size >> (8 * i)) & 0xff));
            sizeBytes += b;
        }
        // The braces join the four outputs into one stream. With skip_bytes and count_bytes, dd
        // takes skip and count in bytes although bs is 1M.
        return Shell("{ head -c " + std::to_string(kCalcTriPartBytes) + " " + path + "; dd if=" + path +
                     " bs=1M iflag=skip_bytes,count_bytes status=none skip=" + std::to_string(mid) +
                     " count=" + std::to_string(kCalcTriPartBytes) + "; tail -c " +
                     std::to_string(kCalcTriPartBytes) + " " + path + "; printf '" + sizeBytes +
                     "'; } | sha1sum");
    }

    // Declared before the calculator and so destroyed after it: the worker is stopped before the
    // directory goes.
    vx::testing::ScopedTempDir m_dir{"nexhash"};
    CSHACalculator m_calc;
};

TEST_F(FileHashTest, DigestsAgreeWithMd5sumAndSha1sum) {
    for (uint64_t size :
         {uint64_t{0}, uint64_t{3}, uint64_t{1000}, kCalc10MBytes, uint64_t{10485760}, uint64_t{31457281}}) {
        SCOPED_TRACE(size);
        const std::string path = MakeFile(m_dir.Path(), size);
        CRefPtr<CCalcDriver> driver;
        ASSERT_TRUE(Hash(driver, path, kCalcMD5 | kCalc10MMD5 | kCalcSHA1));
        EXPECT_EQ(Hex(driver.get(), kCalcMD5), Shell("md5sum " + path));
        EXPECT_EQ(Hex(driver.get(), kCalcSHA1), Shell("sha1sum " + path));
        EXPECT_EQ(Hex(driver.get(), kCalc10MMD5),
                  Shell("head -c " + std::to_string(kCalc10MBytes) + " " + path + " | md5sum"));
        // One pass: every byte once, in one merged range.
        if (size) {
            // The 10 MB task asks for bytes 0 to 10002431 whatever the size, so for a file of 3
            // bytes the expected range 0 to 2 also checks that ranges are cut to the data. Size 0
            // is left out because size - 1 would wrap.
            EXPECT_EQ(driver->Ranges(), (CalcRangeList{{0, size - 1}}));
        }
    }
}

// The 10 MB MD5 ends at byte 10002431, inside the head sample that ends at 10485759, so its range
// merges away and three ranges remain.
TEST_F(FileHashTest, TenMegabyteMd5AndTriSha1ReadOnlyTheirSamples) {
    const uint64_t size = 200ULL << 20;
    const std::string path = MakeFile(m_dir.Path(), size);
    CRefPtr<CCalcDriver> driver;
    ASSERT_TRUE(Hash(driver, path, kCalc10MMD5 | kCalcTriSHA1));
    const uint64_t mid = size / 2 - kCalcTriPartBytes / 2;
    EXPECT_EQ(driver->Ranges(), (CalcRangeList{{0, kCalcTriPartBytes - 1},
                                               {mid, mid + kCalcTriPartBytes - 1},
                                               {size - kCalcTriPartBytes, size - 1}}));
    EXPECT_EQ(Hex(driver.get(), kCalcTriSHA1), TriSha1Oracle(path, size));
    EXPECT_EQ(Hex(driver.get(), kCalc10MMD5),
              Shell("head -c " + std::to_string(kCalc10MBytes) + " " + path + " | md5sum"));
}

TEST_F(FileHashTest, OneGiBFileAllDigests) {
    const uint64_t size = 1ULL << 30;
    const std::string path = MakeFile(m_dir.Path(), size);
    CRefPtr<CCalcDriver> whole;
    ASSERT_TRUE(Hash(whole, path, kCalcMD5 | kCalc10MMD5 | kCalcSHA1));
    EXPECT_EQ(Hex(whole.get(), kCalcMD5), Shell("md5sum " + path));
    EXPECT_EQ(Hex(whole.get(), kCalcSHA1), Shell("sha1sum " + path));
    // The three-part SHA-1 gets a driver of its own: next to the whole-file tasks its samples
    // would merge into their single range, and the reads that jump between samples would go
    // untested at this size.
    CRefPtr<CCalcDriver> tri;
    ASSERT_TRUE(Hash(tri, path, kCalcTriSHA1));
    EXPECT_EQ(Hex(tri.get(), kCalcTriSHA1), TriSha1Oracle(path, size));
}

TEST_F(FileHashTest, UnreadableSourcesFail) {
    CRefPtr<CCalcDriver> driver;
    EXPECT_FALSE(Hash(driver, m_dir.Path() + "/missing", kCalcMD5));
    CRefPtr<CCalcDriver> memory;
    m_calc.CreateMemoryDriver(memory, vx::stream{}, kCalcMD5);
    EXPECT_FALSE(memory->Run());
    // A file that announces more bytes than it gives: the hash fails and stores no digest.
    const std::string shortFile = "/sys/devices/system/cpu/online";
    if (!std::filesystem::exists(shortFile)) GTEST_SKIP() << "no sysfs";
    CRefPtr<CCalcDriver> shortRead;
    EXPECT_FALSE(Hash(shortRead, shortFile, kCalcMD5 | kCalcSHA1));
    EXPECT_EQ(Hex(shortRead.get(), kCalcMD5), "");
}

// A requester that lets go while its hash runs leaves the worker the last reference to its sink:
// the sink's destructor still runs on the requester's task.
TEST(CalcWorkerTest, ASinkLetGoWhileHashingIsDestroyedOnTheResultTask) {
    class DyingSink : public CSHACalcSink {
    public:
        explicit DyingSink(std::string& diedOn, CVXEvent& died) : m_diedOn(diedOn), m_died(died) {}
        ~DyingSink() override {
            CVXTaskBase* task = CVXTaskBase::GetCurrentTask();
            m_diedOn = task ? task->GetName() : "no task";
            m_died.Signal();
        }
        void OnHashComplete(CVXTaskBase*, bool, uint32_t) override {}

    private:
        std::string& m_diedOn;
        CVXEvent& m_died;
    };
    CVXTaskIO lt("LTMainThread", 10, 1);
    lt.Start();
    std::string diedOn;
    CVXEvent died;
    std::unique_ptr<CSHACalculator> calc;
    // The calculator takes its result task from the first Create call, so the driver has to be
    // made on this task for the sink to come back here.
    vx::testing::RunOnTask(lt, [&] {
        calc = std::make_unique<CSHACalculator>();
        CRefPtr<CCalcDriver> driver;
        calc->CreateMemoryDriver(driver, vx::stream(std::string(100000, 'a')), kCalcSHA1);
        // The sink is passed as a temporary, so the requester holds no reference once this lambda
        // ends, and RunCalc has to send the last one back to this task.
        calc->DoCalc(driver, CRefPtr<CSHACalcSink>(new DyingSink(diedOn, died), false), 0);
    });
    ASSERT_TRUE(died.Wait(20000));
    EXPECT_EQ(diedOn, "LTMainThread");
    vx::testing::RunOnTask(lt, [&] { calc.reset(); });
    lt.Stop();
}

TEST(CalcDriverTest, MemoryDriverAndStop) {
    CCalcDriver memory;
    const vx::stream data(std::string_view("the quick brown fox"));
    memory.Init(data, kCalcMD5 | kCalc10MMD5);
    ASSERT_TRUE(memory.Run());
    vx::stream md5;
    CSHACalculator::GetResult(&memory, kCalc10MMD5, md5);
    EXPECT_EQ(md5.Span().size(), 16u);
    // The 19 bytes end well before the 10 MB limit, so the 10 MB MD5 must equal the plain MD5.
    EXPECT_EQ(vx::ToHex(md5.Span()), vx::ToHex(vx::Md5(data.Span())));

    CCalcDriver stopped;
    stopped.Init(data, kCalcSHA1);
    // Stop has to follow Init, which clears the flag. A stopped Run still returns true, so a
    // caller must ask IsStopped to tell it from a finished hash.
    stopped.Stop();
    EXPECT_TRUE(stopped.Run());
    EXPECT_TRUE(stopped.IsStopped());
    vx::stream none;
    CSHACalculator::GetResult(&stopped, kCalcSHA1, none);
    EXPECT_TRUE(none.IsEmpty());  // no Final
}

TEST(CalcDriverTest, MergeKeepsRangesDisjointAndOrdered) {
    struct Case {
        CalcRangeList before;
        tag_calc_range add;
        CalcRangeList after;
    };
    const Case cases[] = {
        {{}, {5, 9}, {{5, 9}}},
        {{{0, 10}}, {5, 20}, {{0, 20}}},            // absorbed by the range before
        {{{10, 20}}, {0, 5}, {{0, 5}, {10, 20}}},   // inserted before
        {{{10, 20}}, {0, 15}, {{0, 20}}},           // joins the range after
        {{{2, 3}, {6, 7}}, {0, 30}, {{0, 30}}},     // covers both
        {{{0, 10}, {20, 30}}, {5, 25}, {{0, 30}}},  // a grown range swallows the next
        {{{0, 10}, {20, 30}}, {40, 50}, {{0, 10}, {20, 30}, {40, 50}}},
    };
    for (const Case& c : cases) {
        CalcRangeList ranges = c.before;
        CCalcDriver::MergeRange(ranges, c.add);
        EXPECT_EQ(ranges, c.after) << c.add.start << "-" << c.add.end;
    }
}

// Limits belong to the smaller chunk: exactly 2 MiB is read in 32 KiB chunks, one byte more in 64
// KiB chunks. The last two cases equal size / 8192, for example 5 GiB / 8192 = 640 KiB.
TEST(CalcDriverTest, ChunkSizeGrowsWithTheFile) {
    const std::pair<uint64_t, uint64_t> cases[] = {
        {1000, 32 << 10},        {2ULL << 20, 32 << 10},    {(2ULL << 20) + 1, 64 << 10},
        {20ULL << 20, 64 << 10}, {200ULL << 20, 128 << 10}, {1ULL << 30, 256 << 10},
        {2ULL << 30, 512 << 10}, {5ULL << 30, 640 << 10},   {64ULL << 30, 8192ULL << 10},
    };
    for (auto [size, chunk] : cases) EXPECT_EQ(CCalcDriver::ChunkBytes(size), chunk) << size;
}

}  // namespace

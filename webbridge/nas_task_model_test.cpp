/*
 * Exercises the task model against a test host: making keys and records for new tasks, reading and
 * writing statuses, listing, cancelling, restarting and removing, and then the speed meter by
 * itself. The fixture's helpers add a task and give back its key. A test then changes the status,
 * straight in the shared record or through an engine event, and checks the manager's answers, the
 * calls the test engine recorded and the lines the subscriber heard. Statuses often appear as bare
 * numbers: 2 is cancelled, 3 and 4 are the two upload legs, 5 and 6 the two download legs, 7 is
 * finished and 8 failed.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "webbridge/nas_task_mgr_for_din.h"
#include "webbridge/testing/task_mgr_handle.h"
#include "webbridge/testing/task_test_host.h"

namespace webbridge {
namespace {

using testing::TaskHeard;
using testing::TaskMgrHandle;
using testing::TaskTestHost;
using namespace NEXTask;

constexpr uint64_t kDin = 9001;
const std::string kT = std::to_string(TaskTestHost::kServerTime);

class TaskModelTest : public ::testing::Test {
protected:
    void SetUp() override { host.Subscribe(heard); }
    // A local file of `size` bytes.
    CMVStringW LocalFile(const std::string& name, size_t size = 10) {
        std::ofstream(host.Path(name)) << std::string(size, 'x');
        return Util::Convert::Utf8ToWS(host.Path(name));
    }
    // Reads the key from the map the manager filled in, so the upload must have been accepted;
    // with an empty map there would be no first entry to read.
    std::wstring AddUpload(const std::string& name) {
        NASTaskMap out;
        mgr->AddUploadTasks(L"/share", {LocalFile(name)}, &out);
        return out.begin()->first;
    }
    // A refused name leaves the map empty, which comes back as an empty key. The test of refused
    // names relies on that.
    std::wstring AddDownload(const wchar_t* remote, uint32_t type = 0) {
        NASTaskMap out;
        mgr->AddDownloadTasks(Util::Convert::Utf8ToWS(host.Path("")), {{remote, type, 5}}, &out);
        return out.empty() ? std::wstring() : out.begin()->first;
    }
    int16_t Status(const std::wstring& key) {
        // An unknown key leaves this -1 in place, which is none of the statuses used here.
        int16_t status = -1;
        mgr->GetTaskStatus(key, &status);
        return status;
    }
    // The map is a copy, but its records are the manager's own. Writing into All()[key] therefore
    // forces a status without playing through a whole transfer.
    NASTaskMap All() {
        NASTaskMap out;
        uint32_t f = 0, s = 0, c = 0;
        mgr->QueryTaskList(0, &out, &f, &s, &c);
        return out;
    }

    // Members are destroyed in reverse order, so the manager's handle goes before the host it
    // works against. Keep the host first.
    TaskTestHost host;
    CComPtr<TaskHeard> heard{new TaskHeard};
    TaskMgrHandle mgr{kDin, L"admin"};
};

TEST_F(TaskModelTest, TwoFilesOfOneNameInOneSecondBecomeTwoTasks) {
    const std::wstring first = AddUpload("a.txt");
    const std::wstring second = AddUpload("a.txt");
    const std::wstring third = AddUpload("a.txt");
    EXPECT_EQ(Util::Convert::Utf8FromWS(first), kT + "_a.txt");
    EXPECT_EQ(Util::Convert::Utf8FromWS(second), kT + "-2_a.txt");
    EXPECT_EQ(Util::Convert::Utf8FromWS(third), kT + "-3_a.txt");
    ASSERT_EQ(All().size(), 3u);
    ASSERT_EQ(host.engine->vecSent.size(), 3u);
    // Each transfer's events land on its own task.
    mgr->OnTransferComplete(host.engine->u64NextCookie - 2, 0, nullptr);
    // Three uploads were sent and u64NextCookie is the cookie of the last one, so the event at
    // minus 2 belongs to the first.
    EXPECT_EQ(Status(first), TaskStatus_UploadSer2Dev);
    EXPECT_EQ(Status(second), TaskStatus_UploadPC2Ser);

    // A key loaded from the index is taken too.
    mgr.Reset();
    // The first handle is reset before this one starts, so the index is written by the time it is
    // loaded. The loaded keys take the plain form, -2 and -3, which leaves -4 for the same name in
    // the same second.
    TaskMgrHandle again{kDin, L"admin"};
    NASTaskMap out;
    again->AddUploadTasks(L"/share", {LocalFile("a.txt")}, &out);
    EXPECT_EQ(Util::Convert::Utf8FromWS(out.begin()->first), kT + "-4_a.txt");
}

TEST_F(TaskModelTest, AnUploadRecordCarriesItsFileAndKind) {
    struct Case {
        const char* name;
        int16_t kind;
        const char* business;
    };
    // The extension decides the kind whatever its case, as JPG and MKV show. A name without an
    // extension counts as Other and is sent with the same business string as a zip.
    const Case cases[] = {
        {"Photo.JPG", FileKind_Image, "ImgMsg"},        {"song.flac", FileKind_Audio, "8000-NASDevMusicFile"},
        {"movie.MKV", FileKind_Video, "8001-NASDevVideoFile"}, {"archive.zip", FileKind_Other, "8003-NASDevCommonFile"},
        {"README", FileKind_Other, "8003-NASDevCommonFile"},
    };
    for (const Case& c : cases) {
        const std::wstring key = AddUpload(c.name);
        NASTaskMap all = All();
        IMVData* record = all[key];
        EXPECT_EQ(GetTaskShort(record, task_key::kFileType), c.kind) << c.name;
        EXPECT_EQ(GetTaskShort(record, task_key::kTaskType), TaskType_Upload);
        EXPECT_EQ(GetTaskU64(record, task_key::kFileSize), 10u);
        EXPECT_EQ(host.engine->vecSent.back().business, c.business) << c.name;
        EXPECT_EQ(host.engine->vecSent.back().extra,
                  "{\"dest_path\":\"/share\",\"task_key\":\"" + Util::Convert::Utf8FromWS(key) + "\"}");
    }
    // A download keeps the kind the page gave.
    const std::wstring key = AddDownload(L"dir\\Photo.JPG", 4);
    // The upload of Photo.JPG already holds the plain key, so the download gets -2: both
    // directions share one set of keys. The key uses the last part of the path, while the request
    // carries the whole path with its backslash escaped.
    EXPECT_EQ(GetTaskShort(All()[key], task_key::kFileType), 4);
    EXPECT_EQ(host.engine->vecDataPoints.back(),
              "{\"files\":[{\"path\":\"dir\\\\Photo.JPG\",\"task_key\":\"" + kT +
                  "-2_Photo.JPG\",\"type\":4}],\"platform\":1,\"subid\":1001}");
}

TEST_F(TaskModelTest, SetTaskStatusNeverLeavesAFinishedTask) {
    const std::wstring down = AddDownload(L"b.txt");
    struct Case {
        int16_t before, set, after;
    };
    // Among these start values 7 alone refuses the write; a failed task can go back to 3. That 3
    // is an upload status accepted on a download, so the direction is not checked.
    const Case cases[] = {{7, 2, 7}, {3, 2, 2}, {5, 8, 8}, {8, 3, 3}};
    for (const Case& c : cases) {
        SetTaskShort(All()[down], task_key::kStatus, c.before);
        EXPECT_EQ(mgr->SetTaskStatus(down, c.set), S_OK);
        EXPECT_EQ(Status(down), c.after) << c.before << "->" << c.set;
    }
    EXPECT_TRUE(host.engine->vecCancelled.empty()) << "writing 2 cancels nothing";
    // Writing to an unknown key reports success while reading one fails, so the result of a write
    // does not tell whether the task exists.
    EXPECT_EQ(mgr->SetTaskStatus(L"none", 2), S_OK);
    int16_t status = 0;
    EXPECT_EQ(mgr->GetTaskStatus(L"", &status), E_FAIL);
    EXPECT_EQ(mgr->GetTaskStatus(L"none", &status), E_FAIL);
    EXPECT_EQ(mgr->PutTask(L"x", nullptr), E_FAIL);
}

TEST_F(TaskModelTest, TheListQueryCopiesAndCountsByType) {
    // uploads: 3 running, 7, 8, 2; downloads: 5 running, 7, 8
    const int16_t uploads[] = {3, 7, 8, 2};
    const int16_t downloads[] = {5, 7, 8};
    for (int16_t s : uploads) {
        const std::wstring key = AddUpload("u" + std::to_string(s));
        SetTaskShort(All()[key], task_key::kStatus, s);
    }
    for (int16_t s : downloads) {
        const std::wstring key = AddDownload((L"d" + std::to_wstring(s)).c_str());
        SetTaskShort(All()[key], task_key::kStatus, s);
    }
    struct Case {
        int32_t type;
        size_t count;
        uint32_t failed, success, cancelled;
    };
    // The columns are the query type, the records returned, and the failed, successful and
    // cancelled ones among them. Type 2 gives three with one failed and one cancelled, so the
    // third is running: the uploads at 3, 8 and 2. Type 1 does the same for the downloads at 5 and
    // 8, and type 5 gives the two at 7. The unknown type 9 still succeeds, with nothing.
    const Case cases[] = {{0, 7, 2, 2, 1}, {6, 7, 2, 2, 1}, {1, 2, 1, 0, 0}, {2, 3, 1, 0, 1},
                          {3, 3, 1, 1, 0}, {4, 4, 1, 1, 1}, {5, 2, 0, 2, 0}, {9, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        NASTaskMap out;
        // Starting at 100 shows that the query adds to the counters it is given, so a caller has
        // to set them to zero first.
        uint32_t failed = 100, success = 100, cancelled = 100;
        EXPECT_EQ(mgr->QueryTaskList(c.type, &out, &failed, &success, &cancelled), S_OK);
        EXPECT_EQ(out.size(), c.count) << "type " << c.type;
        EXPECT_EQ(failed - 100, c.failed) << "type " << c.type;
        EXPECT_EQ(success - 100, c.success) << "type " << c.type;
        EXPECT_EQ(cancelled - 100, c.cancelled) << "type " << c.type;
    }
}

TEST_F(TaskModelTest, CancellingTellsTheDeviceOnceAndStopsRunningTransfers) {
    const std::wstring down = AddDownload(L"a.bin");
    const std::wstring upToDevice = AddUpload("b.bin");
    const std::wstring upRunning = AddUpload("c.bin");
    // Cookies count up from 101. Two uploads are out, so 2 + 100 - 1 = 101 is b's and 102 is c's.
    mgr->OnTransferComplete(host.engine->vecSent.size() + 100 - 1, 0, nullptr);  // b's first leg done
    ASSERT_EQ(Status(upToDevice), TaskStatus_UploadSer2Dev);
    const size_t before = host.engine->vecDataPoints.size();

    EXPECT_EQ(mgr->OperateTasks(2, {}), S_OK);
    EXPECT_EQ(host.engine->vecDataPoints.size(), before) << "no key, nothing";
    EXPECT_EQ(mgr->OperateTasks(2, {down, upToDevice, upRunning, L"missing"}), S_OK);
    ASSERT_EQ(host.engine->vecDataPoints.size(), before + 1);
    // The download and the upload on its second leg concern the device, so both go into one
    // request. c is still on its first leg: its engine transfer is stopped instead and the device
    // hears nothing of it. The unknown key is skipped.
    EXPECT_EQ(host.engine->vecDataPoints.back(), "{\"subid\":1002,\"tasks\":[{\"task_key\":\"" +
                                                     Util::Convert::Utf8FromWS(down) + "\"},{\"task_key\":\"" +
                                                     Util::Convert::Utf8FromWS(upToDevice) + "\"}]}");
    EXPECT_EQ(host.engine->vecCancelled, std::vector<uint64_t>{host.engine->u64NextCookie});
    for (const std::wstring& key : {down, upToDevice, upRunning}) EXPECT_EQ(Status(key), TaskStatus_Cancel);
    const std::vector<std::string> heardLines = heard->Heard();
    EXPECT_EQ(std::count_if(heardLines.begin(), heardLines.end(),
                            [](const std::string& l) { return l.rfind("status", 0) == 0 && l.back() == '2'; }),
              3);

    // Restarting asks the device for the download in one request and starts the uploads again.
    mgr->OperateTasks(3, {down, upToDevice});
    // Both start over at the first leg of their direction, including the upload that had already
    // reached its second.
    EXPECT_EQ(Status(down), TaskStatus_DownDev2Ser);
    EXPECT_EQ(Status(upToDevice), TaskStatus_UploadPC2Ser);
    EXPECT_NE(host.engine->vecDataPoints.back().find("\"subid\":1001"), std::string::npos);
    mgr->OperateTasks(1, {down});
    EXPECT_EQ(All().count(down), 0u);
}

TEST_F(TaskModelTest, ADownloadTakesOnlyAPlainFileName) {
    // Only the part after the last slash or backslash is judged. It must not be empty, a dot or
    // two dots, and C:x is refused although it has no separator. So a/../../ fails with an empty
    // name, while a/../../x below passes as x.
    const wchar_t* refused[] = {L"dir\\..", L"dir/..", L"a/../../", L"..", L".", L"", L"C:x", L"dir\\"};
    for (const wchar_t* remote : refused) EXPECT_EQ(AddDownload(remote), L"") << Util::Convert::Utf8FromWS(remote);
    EXPECT_TRUE(All().empty());
    EXPECT_TRUE(host.engine->vecDataPoints.empty()) << "no request for no file";
    const std::wstring key = AddDownload(L"a/../../x");
    EXPECT_EQ(Util::Convert::Utf8FromWS(key), kT + "_x");
    EXPECT_EQ(Util::Convert::Utf8FromWS(AddDownload(L"..\\..\\y")), kT + "_y");
}

TEST(TransferSpeedMeterTest, ASpeedComesAtMostOncePerIntervalOverTheLastFiveSamples) {
    // The manual clock comes before the meter, whose starting sample {0, t0} is taken from it.
    vx::ScopedManualClock clock;
    TransferSpeedMeter meter;
    struct Step {
        uint64_t advanceMs, value;
        double speed;  // < 0: none
    };
    // A value that comes too early is dropped, not stored. Had 300 been kept at 901 ms, the 600 at
    // 1101 ms would be only 200 ms after the newest sample and give no speed. At 2901 ms the speed
    // is still taken against {0, t0}, 2400 / 2.901 = 827.30, and only then does the new sample
    // push that one out.
    const Step steps[] = {
        {500, 100, -1},      // not more than 500 ms after the reset
        {1, 200, 399.20},    // 200 units in 501 ms, against the reset's {0, t0}
        {400, 300, -1},      // within 500 ms of the newest sample
        {200, 600, 544.96},  // still against {0, t0}: 600 in 1.101 s
        {600, 1200, 705.47},
        {600, 1800, 782.27},
        {600, 2400, 827.30},  // five samples now: the oldest goes
        {600, 3000, 933.33},  // against {200, t0 + 501}: 2800 in 3 s
    };
    for (const Step& s : steps) {
        clock->Advance(s.advanceMs);
        const std::optional<double> speed = meter.Update(s.value);
        if (s.speed < 0) {
            EXPECT_FALSE(speed) << s.value;
        } else {
            ASSERT_TRUE(speed) << s.value;
            EXPECT_NEAR(*speed, s.speed, 0.5) << s.value;
        }
    }
}

}  // namespace
}  // namespace webbridge

/*
 * Tests the app-info record by itself, its storage under a temporary root folder, and the reading
 * of the head words without the lock. The storage tests work on the one process-wide holder, which
 * outlives a single test, so each of them first sets the record it needs. Records come from a
 * helper that derives the tickets from the tiny id; the tests with threads rely on such built-in
 * relations to notice a record put together from two.
 */
#include "core/session/app_info.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/hub.h"
#include "platform/base/file.h"
#include "platform/base/log.h"
#include "platform/base/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a root folder of its own. m_tmp has to be declared before m_root, which is
// initialised from its path.
class AppInfoTest : public ::testing::Test {
protected:
    void SetUp() override { SetRootFolder(m_root); }

    const vx::testing::ScopedTempDir m_tmp{"nex_app_info"};
    const std::string m_root = m_tmp.Path();
};

// A record whose tickets all derive from its tiny id, so a mix of two records shows.
tag_st_app_info Signed(uint64_t uin, uint64_t tinyId) {
    tag_st_app_info info;
    info.u64Uin = uin;
    info.u64TinyId = tinyId;
    // The fill bytes are the tiny id cut to eight bits: 777 is 0x309, so a2 is filled with 0x09,
    // d2 with 0x0A and d2Key with 0x0B. Ids 256 apart would give equal tickets.
    info.bufA2 = CBIBuffer(3, static_cast<uint8_t>(tinyId));
    info.bufA2[0] = 0;  // tickets are bytes, not texts
    info.bufD2 = CBIBuffer(256, static_cast<uint8_t>(tinyId + 1));
    info.bufD2Key = CBIBuffer(16, static_cast<uint8_t>(tinyId + 2));
    return info;
}

TEST(AppInfoRecordTest, ACopyFillsAnEmptyClientIdFromTheGuid) {
    const CBIBuffer guid(16, 0xA5);
    const CBIBuffer clientId("0123456789ABCDEF0123456789ABCDEF");
    const struct {
        CBIBuffer guid, clientId, expected;
    } cases[] = {
        {guid, {}, guid},
        {guid, clientId, clientId},
        {{}, {}, {}},
    };
    for (const auto& c : cases) {
        tag_st_app_info info;
        info.bufGuid = c.guid;
        info.bufClientId = c.clientId;
        const tag_st_app_info copy(info);
        EXPECT_EQ(copy.bufClientId, c.expected);
        // The holder copies the record on the way in and again on the way out, and both copies go
        // through the fallback.
        CIndepAppInfo holder;
        holder.SetAppInfo(info);
        EXPECT_EQ(holder.GetAppInfo().bufClientId, c.expected);
        EXPECT_EQ(holder.GetAppInfo().bufGuid, c.guid);
    }
}

// The first case sets an alt key as well, which shows that the account number wins; its value is
// the largest 64-bit one, so a signed conversion would show.
TEST(AppInfoRecordTest, StoreNameIsTheAccountNumberElseTheAltKeyInUpperCaseHex) {
    const struct {
        uint64_t uin;
        CBIBuffer altKey;
        const char* name;
    } cases[] = {
        {18446744073709551615u, {0xab}, "18446744073709551615"},
        {0, {0x00, 0xab, 0x7f}, "00AB7F"},
        {0, {}, ""},
    };
    for (const auto& c : cases) {
        tag_st_app_info info;
        info.u64Uin = c.uin;
        info.bufAltKey = c.altKey;
        EXPECT_EQ(info.StoreName(), c.name);
    }
}

TEST_F(AppInfoTest, BeforeAnyLoginNothingIsLoadedOrSaved) {
    CIndepAppInfo* holder = GetIndepAppInfo();
    // Account 0 without an alt key gives an empty store name. Saving and loading both fail for it,
    // yet the load still clears the tiny id and the tickets.
    holder->SetAppInfo(Signed(0, 9));
    EXPECT_FALSE(holder->saveAppInfo());
    EXPECT_FALSE(holder->loadAppInfo());
    const tag_st_app_info info = holder->GetAppInfo();
    EXPECT_EQ(info.u64TinyId, 0u);
    EXPECT_TRUE(info.bufA2.IsEmpty() && info.bufD2.IsEmpty() && info.bufD2Key.IsEmpty());
    EXPECT_EQ(GetTinyId(), 0u);
    for (const auto& e : fs::directory_iterator(m_root + "/Info")) {
        EXPECT_NE(e.path().extension(), ".db") << e.path();
    }
}

TEST_F(AppInfoTest, TicketsPersistPerAccountAndLoadBackInANewProcess) {
    // The child process writes the store and exits. Its memory is separate, so the 777 the parent
    // loads afterwards can only come from the files.
    const pid_t pid = ::fork();
    if (pid == 0) {
        GetIndepAppInfo()->SetAppInfo(Signed(42, 777));
        ::_exit(GetIndepAppInfo()->saveAppInfo() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    CIndepAppInfo* holder = GetIndepAppInfo();
    tag_st_app_info stale = Signed(42, 5);
    stale.dwProductId = 123;
    holder->SetAppInfo(stale);
    {
        vx::LogCapture log;
        EXPECT_TRUE(holder->loadAppInfo());
        EXPECT_TRUE(
            log.Contains("[CIndepAppInfo::loadAppInfo] tinyID = 777 a2Len = 3 d2Len = 256 d2KeyLen = 16",
                         "smartdevice.infocenter"));
    }
    const tag_st_app_info expected = Signed(42, 777);
    tag_st_app_info loaded = holder->GetAppInfo();
    EXPECT_EQ(loaded.u64TinyId, 777u);
    EXPECT_EQ(loaded.bufA2, expected.bufA2);
    EXPECT_EQ(loaded.bufD2, expected.bufD2);
    EXPECT_EQ(loaded.bufD2Key, expected.bufD2Key);
    EXPECT_EQ(loaded.dwProductId, 123u);  // only the persisted part is replaced

    loaded.u64Uin = 43;  // another account has nothing stored
    holder->SetAppInfo(loaded);
    EXPECT_FALSE(holder->loadAppInfo());
    EXPECT_EQ(GetTinyId(), 0u);
    EXPECT_TRUE(holder->GetAppInfo().bufD2Key.IsEmpty());

    holder->SetAppInfo(Signed(43, 8));
    vx::LogCapture log;
    EXPECT_TRUE(holder->saveAppInfo());
    EXPECT_TRUE(log.Contains("[CIndepAppInfo::saveAppInfo] tinyID = 8 a2Len = 3 d2Len = 256 d2KeyLen = 16",
                             "smartdevice.infocenter"));
    // Back to account 42: the save for 43 went into a store of its own, so 777 is still found
    // here.
    holder->SetAppInfo(Signed(42, 0));
    EXPECT_TRUE(holder->loadAppInfo());
    EXPECT_EQ(GetTinyId(), 777u);
}

TEST_F(AppInfoTest, LoadAndSaveFromTwoThreadsNeverMixRecords) {
    CIndepAppInfo* holder = GetIndepAppInfo();
    holder->SetAppInfo(Signed(7, 1));
    // The loop below needs something stored: a load that finds nothing leaves empty tickets, which
    // do not equal those of Signed(7, 0).
    ASSERT_TRUE(holder->saveAppInfo());
    std::thread saver([holder] {
        for (uint64_t tiny = 2; tiny < 40; ++tiny) {
            holder->SetAppInfo(Signed(7, tiny));
            holder->saveAppInfo();
        }
    });
    for (int i = 0; i < 40; ++i) {
        holder->loadAppInfo();
        // The saver may replace the record between the load and this copy, so no particular tiny
        // id can be expected. The tickets are compared with those that the copy's own tiny id
        // yields.
        const tag_st_app_info info = holder->GetAppInfo();
        const tag_st_app_info whole = Signed(7, info.u64TinyId);
        EXPECT_EQ(info.bufA2, whole.bufA2);
        EXPECT_EQ(info.bufD2, whole.bufD2);
        EXPECT_EQ(info.bufD2Key, whole.bufD2Key);
    }
    saver.join();
}

// The two head words are read without the lock: they must follow every record kept, and a reader
// must never see one record's app type with another's product id.
TEST(AppInfoHeadWordsTest, FollowEveryKeptRecordAndNeverMixTwo) {
    CIndepAppInfo holder;
    uint32_t type = 0, product = 0;
    // Nothing has been set yet, so this reads the word's initialiser, which has to agree with the
    // record's defaults: type 1, product 0.
    holder.GetAppTypeAndProductId(type, product);
    EXPECT_EQ(type, tag_st_app_info().dwAppType);
    EXPECT_EQ(product, tag_st_app_info().dwProductId);

    tag_st_app_info info;
    info.dwAppType = 3;
    info.dwProductId = 0x0A0B0C0D;
    holder.SetAppInfo(info);
    holder.GetAppTypeAndProductId(type, product);
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(product, 0x0A0B0C0Du);

    holder.ModifyAppInfo(
        [](tag_st_app_info& copy) {
            copy.dwProductId = 42;
            return true;
        },
        false);
    holder.ModifyAppInfo(
        [](tag_st_app_info& copy) {
            copy.dwAppType = 9;
            return false;  // not kept
        },
        false);
    holder.GetAppTypeAndProductId(type, product);
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(product, 42u);

    std::thread writer([&holder] {
        for (uint32_t i = 1; i <= 2000; ++i) {
            tag_st_app_info same;
            // Type and product are equal in each record written, so a reader that gets two
            // different numbers has mixed two records. The pair 3 and 42 is the one kept before
            // the writer starts.
            same.dwAppType = same.dwProductId = i;
            holder.SetAppInfo(same);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        holder.GetAppTypeAndProductId(type, product);
        ASSERT_TRUE(type == product || (type == 3 && product == 42)) << type << " " << product;
    }
    writer.join();
}

}  // namespace

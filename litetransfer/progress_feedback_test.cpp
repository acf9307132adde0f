/*
 * Runs CProgressFeedback against a real CLiteOperateCallback whose application side is a recorder.
 * The fixture reports sessions, sends queries as a peer would and reads the answer bodies the
 * recorder kept. For queries that go to the application, a test plays its part by calling
 * DoGetSessionInfoReply with the recorded cookie. Everything happens on the test's own thread, so
 * answers can be checked right after the call that causes them.
 */
#include "litetransfer/progress_feedback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "litetransfer/testing/null_operator.h"

namespace {

using LiteTransfer::MsgCSBody;
using LiteTransfer::PeerHeader;
using LiteTransfer::ProgressItem;
using LiteTransfer::ProgressQuery;

constexpr uint64_t kMe = 10, kPeer = 20, kOtherPeer = 30;

class AnswerRecorder : public LiteTransfer::testing::NullOperatorCallback {
public:
    void OnGetSessionInfo(uint32_t cookie, const LiteTransfer::ProgressItemList&) override {
        // Kept because the reply has to name the cookie the application was given; the tests do
        // not use the query's own 77 for that.
        infoCookies.push_back(cookie);
    }
    // Copies the body, so that it can be examined after the call has returned.
    void SendPbMsg(uint32_t, const MsgCSBody* body) override { sent.push_back(*body); }
    std::vector<uint32_t> infoCookies;
    std::vector<MsgCSBody> sent;
};

class ProgressFeedbackTest : public ::testing::Test {
protected:
    // The header as the peer sends it, with the peer as source. Sessions and queries both use it,
    // which is what makes their peer ids match.
    static PeerHeader From(uint64_t peer) {
        return {.dwSrcInstId = 2, .dwDstInstId = 1, .u64DstId = kMe, .u64SrcId = peer};
    }

    // A session received from `peer`, as the transfer manager reports it.
    CSession* Session(uint64_t id, uint32_t status = 0, uint64_t peer = kPeer,
                      const std::string& name = "a.jpg") {
        auto* s = new CSession;
        s->uSessionID = id;
        s->header = From(peer);
        s->strSrcPath = "/recv/" + name;
        // Never 0, so a size of 0 in an answer means that the field was left out.
        s->uSrcSize = 1000 + id;
        s->emTaskStatus = status;
        sessions.emplace_back(s);
        // Comes after the fields are set, since the session is filed under its id and peer. The 0
        // registers it without recording any progress.
        feedback->OnSessionEvent(s, 0);
        return s;
    }
    void Query(uint32_t flags, uint32_t cmd = 0, uint64_t peer = kPeer) {
        feedback->OnProgressQuery(From(peer),
                                  ProgressQuery{.dwCmd = cmd, .uCookie = 77, .dwInfoFlags = flags});
    }
    // Joins the items of all the packages in the order they were sent.
    std::vector<ProgressItem> AllItems() const {
        std::vector<ProgressItem> items;
        for (const MsgCSBody& b : app.sent)
            items.insert(items.end(), b.progressAnswer.vecItems.begin(), b.progressAnswer.vecItems.end());
        return items;
    }

    // The order of these members matters: each is built from the one before, and destruction runs
    // backwards, so the recorder outlives the callback and the feedback that use it.
    AnswerRecorder app;
    CRefPtr<CLiteOperateCallback> op{new CLiteOperateCallback(&app)};
    CRefPtr<CProgressFeedback> feedback{new CProgressFeedback(op.get())};
    std::vector<CRefPtr<CSession>> sessions;
};

TEST_F(ProgressFeedbackTest, OnlyACommand0QueryWithASourceFlagIsAnswered) {
    Session(1);
    // The source flag is right but the command is not 0; the next query has command 0 but no
    // source flag. Both have to be met with silence, towards the peer and the application alike.
    Query(CProgressFeedback::kFlagFromEngine, 1);
    Query(CProgressFeedback::kFlagSize);
    EXPECT_TRUE(app.sent.empty());
    EXPECT_TRUE(app.infoCookies.empty());

    Query(CProgressFeedback::kFlagFromEngine);
    ASSERT_EQ(app.sent.size(), 1u);
    const MsgCSBody& answer = app.sent[0];
    EXPECT_EQ(answer.uMsgType, LiteTransfer::kMsgTypeNotify);
    EXPECT_EQ(answer.uMsgSubCmd, LiteTransfer::kSubCmdProgressAnswer);
    EXPECT_EQ(answer.header, From(kPeer).Swapped());
    EXPECT_EQ(answer.progressAnswer.uCookie, 77u);
    EXPECT_EQ(answer.progressAnswer.dwPackageCount, 1u);
}

TEST_F(ProgressFeedbackTest, TheEngineAnswersWithThePeersOwnSessionsRunningFirst) {
    // Reported in falling order of id, so the expected order can only come from the grouping and
    // from the sorting by id within a group.
    Session(4, TaskStatus_Suc_2, kPeer, "done.jpg");
    Session(3, TaskStatus_Cancel_32);
    CSession* running = Session(2);
    // A second event for a known session, which only adds its progress.
    feedback->OnSessionEvent(running, 500);
    Session(1);
    Session(5, 0, kOtherPeer, "secret.doc");
    Query(CProgressFeedback::kFlagFromEngine);

    const std::vector<ProgressItem> items = AllItems();
    std::vector<std::pair<uint64_t, uint32_t>> got;
    for (const ProgressItem& i : items) got.emplace_back(i.uSessionID, i.dwStatus);
    // Pairs of id and status: 1 has no progress and is not started, 2 is running, 3 was cancelled
    // and counts as ended, 4 is finished. Session 5 belongs to the other peer and must not show
    // up.
    EXPECT_EQ(got, (std::vector<std::pair<uint64_t, uint32_t>>{{1, 1}, {2, 2}, {3, 4}, {4, 3}}));
    EXPECT_EQ(items[1].uDone, 500u);
    EXPECT_EQ(items[3].strFileName, "done.jpg");
    EXPECT_EQ(items[3].uFileSize, 1004u);
}

TEST_F(ProgressFeedbackTest, TheApplicationsAnswerGoesOutAndAnEmptyOneIsOneEmptyPackage) {
    CSession* s = Session(1);
    feedback->OnSessionEvent(s, 40);
    Query(CProgressFeedback::kFlagAskApp);
    ASSERT_EQ(app.infoCookies.size(), 1u);
    EXPECT_TRUE(app.sent.empty());  // waits for the application
    // One item of each sort: id 1 has no status and gets it from the 40 recorded here, id 9 keeps
    // its status 4, and id 8 is dropped because 7 is no known status.
    op->DoGetSessionInfoReply(app.infoCookies[0], {{.uSessionID = 1, .strFileName = "/x/y/a.jpg"},
                                                   {.uSessionID = 9, .dwStatus = 4},
                                                   {.uSessionID = 8, .dwStatus = 7}});
    ASSERT_EQ(app.sent.size(), 1u);
    const std::vector<ProgressItem> items = AllItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].uSessionID, 1u);
    EXPECT_EQ(items[0].dwStatus, 2u);
    EXPECT_EQ(items[0].uDone, 40u);
    EXPECT_EQ(items[0].strFileName, "a.jpg");
    EXPECT_EQ(items[1].uSessionID, 9u);

    app.sent.clear();
    Query(CProgressFeedback::kFlagAskApp);
    op->DoGetSessionInfoReply(app.infoCookies[1], {});
    op->DoGetSessionInfoReply(app.infoCookies[1], {});  // a second answer finds nothing pending
    ASSERT_EQ(app.sent.size(), 1u);
    EXPECT_EQ(app.sent[0].progressAnswer.dwPackageCount, 1u);
    EXPECT_EQ(app.sent[0].progressAnswer.dwPackageIndex, 0u);
    EXPECT_TRUE(app.sent[0].progressAnswer.vecItems.empty());
}

TEST_F(ProgressFeedbackTest, LongAnswersAreCutIntoPackagesOfAbout600BytesAndHoldAtMost100Items) {
    // 150 is also the number of sessions remembered, so none is forgotten and only the limit of
    // 100 items shortens the answer.
    for (uint64_t id = 1; id <= 150; ++id) Session(id, 0, kPeer, "n.jpg");  // 20 + 8 + 8 + 5 bytes each
    Query(CProgressFeedback::kFlagFromEngine);
    // 600 / 41 is 14, and one more item passes the limit, which makes 15. The division below
    // rounds up: (100 + 14) / 15 gives 7 packages, six of 15 items and a last one of 10.
    const size_t perPackage = 600 / 41 + 1;  // the item that passes 600 closes the package
    ASSERT_EQ(app.sent.size(), (100 + perPackage - 1) / perPackage);
    for (uint32_t i = 0; i < app.sent.size(); ++i) {
        const auto& answer = app.sent[i].progressAnswer;
        EXPECT_EQ(answer.dwPackageIndex, i);
        EXPECT_EQ(answer.dwPackageCount, app.sent.size());
        if (i + 1 < app.sent.size()) EXPECT_EQ(answer.vecItems.size(), perPackage);
    }
    const std::vector<ProgressItem> items = AllItems();
    ASSERT_EQ(items.size(), 100u);
    // Running items are sorted by id, so the cut keeps 1 to 100.
    EXPECT_EQ(items.back().uSessionID, 100u);
}

TEST_F(ProgressFeedbackTest, ASessionReportedBeforeComesBackBareUnlessTheFlagsAskOrForgetEverything) {
    Session(1, 0, kPeer, "a.jpg");
    // This first answer carries all the fields and marks the session as reported, which the cases
    // below build on.
    Query(CProgressFeedback::kFlagFromEngine);
    struct Case {
        uint32_t flags;
        bool size, name, time;
    };
    const Case cases[] = {
        {CProgressFeedback::kFlagFromEngine, false, false, false},
        {CProgressFeedback::kFlagFromEngine | CProgressFeedback::kFlagSize, true, false, false},
        {CProgressFeedback::kFlagFromEngine | CProgressFeedback::kFlagName, false, true, false},
        {CProgressFeedback::kFlagFromEngine | CProgressFeedback::kFlagTime, false, false, true},
    };
    // Each case asks about the same session again. Its one extra flag brings back just its own
    // field, and a field that was left out reads as 0 or empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        app.sent.clear();
        Query(c.flags);
        const ProgressItem item = AllItems().at(0);
        EXPECT_EQ(item.uFileSize != 0, c.size);
        EXPECT_EQ(!item.strFileName.empty(), c.name);
        EXPECT_EQ(item.uTime != 0, c.time);
    }
    // Everything, and what was reported is forgotten; the application answers this one.
    app.sent.clear();
    // Contains both source flags, and the application is the one asked. No earlier query here went
    // to it, so its cookie is the first recorded.
    Query(CProgressFeedback::kFlagEverything);
    op->DoGetSessionInfoReply(app.infoCookies.at(0),
                              {{.uSessionID = 1, .uFileSize = 5, .strFileName = "a.jpg", .uTime = 9}});
    const ProgressItem item = AllItems().at(0);
    // The session had been reported several times by now, so a filled size and name show that the
    // record of it was cleared.
    EXPECT_EQ(item.uFileSize, 5u);
    EXPECT_EQ(item.strFileName, "a.jpg");
}

TEST_F(ProgressFeedbackTest, AtMost150SessionsAreRememberedAndTheOldestGoFirst) {
    // Each session is reported twice, first without progress and then with its id as progress, so
    // both maps pass 150 at id 151 and drop id 1.
    for (uint64_t id = 1; id <= 151; ++id) feedback->OnSessionEvent(Session(id), id);
    app.sent.clear();
    // Asks the application on purpose: the engine would no longer list session 1 at all, whereas
    // an item supplied from outside shows that its progress is gone.
    feedback->OnProgressQuery(From(kPeer),
                              ProgressQuery{.uCookie = 1, .dwInfoFlags = CProgressFeedback::kFlagAskApp});
    op->DoGetSessionInfoReply(app.infoCookies.at(0), {{.uSessionID = 1}, {.uSessionID = 2}});
    const std::vector<ProgressItem> items = AllItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].uDone, 0u);  // forgotten
    EXPECT_EQ(items[1].uDone, 2u);
}

}  // namespace

/*
 * Exercises the relay directly, without the facade or its thread: the task argument stays null, so
 * calls are accepted on the test's own thread. The first test sends requests to a recording
 * application and answers them by hand. The second has no application, since building paths needs
 * none, and works on real folders under a temporary directory.
 */
#include "litetransfer/lite_operate_callback.h"

#include <gtest/gtest.h>

#include "litetransfer/testing/null_operator.h"
#include "platform/base/file.h"
#include "platform/base/testing/temp_dir.h"

namespace {

// Records cookies and never answers, so the test decides when, in which order and how often a
// reply comes.
class RequestsApp : public LiteTransfer::testing::NullOperatorCallback {
public:
    void OnGetThumbFilePath(uint32_t cookie, const LiteTransfer::Session*) override {
        thumbCookies.push_back(cookie);
    }
    void OnGetSessionInfo(uint32_t cookie, const LiteTransfer::ProgressItemList&) override {
        infoCookies.push_back(cookie);
    }
    void SendPbMsg(uint32_t cookie, const LiteTransfer::MsgCSBody*) override { msgCookies.push_back(cookie); }
    std::vector<uint32_t> thumbCookies, infoCookies, msgCookies;
};

class ReplyHandler : public IPBMsgReplyHandler {
public:
    // Both types are kept to show that the stored request comes back with its reply; the count
    // would expose a second delivery.
    void OnPbMsgReply(LiteTransfer::MsgCSBody request, LiteTransfer::MsgSCBody reply) override {
        requestType = request.uMsgType;
        replyType = reply.uMsgType;
        ++calls;
    }
    uint32_t requestType = 0, replyType = 0;
    int calls = 0;
};

class PathHandler : public IGetFilePathHandler {
public:
    void OnGetThumbFilePath(CSession* s, vx::strutf8 p) override {
        session = s;
        path = p;
    }
    CSession* session = nullptr;
    vx::strutf8 path;
};

// The counters belong to the process, so the expected numbers hold only while nothing run earlier
// in it has drawn a cookie. The other test here draws none.
TEST(LiteOperateCallbackTest, CookiesStartAt2PerKindAndEachAnswerIsTakenOnce) {
    RequestsApp app;
    CRefPtr<CLiteOperateCallback> op(new CLiteOperateCallback(&app));
    CRefPtr<ReplyHandler> reply(new ReplyHandler);
    CRefPtr<PathHandler> path(new PathHandler);
    CRefPtr<CSession> session(new CSession);
    LiteTransfer::MsgCSBody body;
    body.uMsgType = 838;

    op->SendPbMsg(body, reply.get());
    op->SendPbMsg(body, nullptr);  // no answer wanted
    op->GetThumbFilePath(session.get(), path.get());
    op->GetSessionInfo(5, {}, nullptr);
    EXPECT_EQ(app.msgCookies, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(app.thumbCookies, (std::vector<uint32_t>{2}));
    EXPECT_EQ(app.infoCookies, (std::vector<uint32_t>{2}));

    LiteTransfer::MsgSCBody answer;
    answer.uMsgType = 529;
    op->DoPbMsgReply(3, answer);  // handler-less entry: removed without a call
    op->DoPbMsgReply(2, answer);
    op->DoPbMsgReply(2, answer);  // already taken
    // Cookie 77 was not handed out, so no entry is found and the call count stays at 1.
    op->DoPbMsgReply(77, answer);
    EXPECT_EQ(reply->calls, 1);
    EXPECT_EQ(reply->requestType, 838u);
    EXPECT_EQ(reply->replyType, 529u);
    op->DoGetThumbFilePathReply(2, "/t/x.jpg");
    EXPECT_EQ(path->session, session.get());
    EXPECT_EQ(path->path, "/t/x.jpg");

    // Without the application nothing is asked and no cookie is used.
    op->ClearApp();
    op->SendPbMsg(body, reply.get());
    EXPECT_EQ(app.msgCookies.size(), 2u);
}

TEST(LiteOperateCallbackTest, ReceiveAndTemporaryPaths) {
    vx::testing::ScopedTempDir dir;
    const std::string root = dir.Path() + "/";
    CRefPtr<CLiteOperateCallback> op(new CLiteOperateCallback(nullptr));
    op->SetDefaultPath(root + "recv/");
    op->SetServicePath("Device", root + "device/");
    op->SetThumbPath(root + "thumbs/");
    op->SetTempPath(root + "tmp/");
    op->SetThumbTempPath(root + "ttmp/");
    CSession s;
    // Short buffers are enough, because the name takes its hex digits from the bytes present: AB01
    // for the file, FE for the thumbnail.
    s.bufSrcMD5 = CBIBuffer{0xab, 0x01};
    s.bufThumbMD5 = CBIBuffer{0xfe};

    vx::strutf8 out;
    op->GetRecvFilePath(s, "a.txt", false, out);
    EXPECT_EQ(out, root + "recv/a.txt");
    EXPECT_TRUE(vx::io::CDirectory::IsExisted(root + "recv/"));
    s.strServiceName = "Device";
    op->GetRecvFilePath(s, "a.txt", false, out);
    EXPECT_EQ(out, root + "device/a.txt");
    // The service is still "Device", yet the thumbnail folder is used: the service map is not
    // consulted for thumbnails.
    op->GetRecvFilePath(s, "a.jpg", true, out);
    EXPECT_EQ(out, root + "thumbs/a.jpg");
    // `out` still holds the previous path here, so the empty result also proves that a refusal
    // clears it.
    op->GetRecvFilePath(s, "../a.txt", false, out);
    EXPECT_EQ(out, "") << "a peer's name never leads out of the receive folder";

    op->GetTempFilePath(s, "a", ".tmp", false, out);
    EXPECT_EQ(out, root + "tmp/a.AB01.tmp");
    op->GetTempFilePath(s, "a", ".tmp", true, out);
    EXPECT_EQ(out, root + "ttmp/!a.FE.tmp");
    EXPECT_TRUE(vx::io::CDirectory::IsExisted(root + "ttmp/"));

    // Folders given without a final separator still hold their temporary files.
    op->SetTempPath(root + "tmp");
    op->SetThumbTempPath(root + "ttmp");
    op->GetTempFilePath(s, "a", ".tmp", false, out);
    EXPECT_EQ(out, root + "tmp/a.AB01.tmp");
    op->GetTempFilePath(s, "a", ".tmp", true, out);
    EXPECT_EQ(out, root + "ttmp/!a.FE.tmp");
}

}  // namespace

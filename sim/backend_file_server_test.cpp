// The file server's answers, read back by the client's own reply conversion: each request kind
// gets the reply the client's tasks expect, with loopback addresses.
#include "sim/backend_file_server.h"

#include <gtest/gtest.h>

#include "litetransfer/body_converter.h"
#include "sim/wire.h"

namespace sim {
namespace {

// ReqBody {1 cmd, 2 seq, <field> {sub}}, written by hand.
CBIBuffer Request(uint32_t cmd, uint32_t field, const CBIBuffer& sub) {
    CBIBuffer out;
    PutVarintField(out, 1, cmd);
    // Every request carries sequence 31, which the loop below expects back in each reply.
    PutVarintField(out, 2, 31);
    PutBytesField(out, field, sub);
    return out;
}

TEST(FileServerServiceTest, EachRequestGetsTheReplyOfItsKindWithLoopbackAddresses) {
    Backend backend;
    FileServerService server(backend);
    server.SetHttpPort(18080);
    // For an upload, 10 is the sender, 20 the receiver, 30 the size, 40 the name and 60 the SHA-1.
    // The distinct values 5 and 6 would reveal swapped fields.
    CBIBuffer upload;
    PutVarintField(upload, 10, 5);
    PutVarintField(upload, 20, 6);
    PutVarintField(upload, 30, 1000);
    PutBytesField(upload, 40, CBIBuffer(std::string_view("a.txt")));
    // Non-printing bytes check that the hash is carried as raw bytes. The escape \x02 ends at the
    // "s", which is no hex digit, so the value is five bytes long.
    PutBytesField(upload, 60, CBIBuffer(std::string_view("\x01\x02sha")));
    // The id sits in a different field for each kind: 20 for a download, 30 for upload success, 40
    // for a delete.
    CBIBuffer download;
    PutBytesField(download, 20, CBIBuffer(std::string_view("file-1")));
    CBIBuffer succ;
    PutBytesField(succ, 30, CBIBuffer(std::string_view("file-1")));
    CBIBuffer del;
    PutBytesField(del, 40, CBIBuffer(std::string_view("file-1")));

    // The upload has to stay first, and the order has to stay fixed, because the checks after the
    // loop index both replies and recorded requests by position.
    struct Case {
        CBIBuffer request;
        uint32_t replyKind;
    } cases[] = {
        {Request(1700, 19, upload), LiteTransfer::kKindApplyUpload},
        {Request(1200, 14, download), LiteTransfer::kKindApplyDownload},
        {Request(800, 10, succ), LiteTransfer::kKindUploadSucc},
        {Request(900, 11, del), LiteTransfer::kKindDeleteFile},
    };
    std::vector<LiteTransfer::MsgSCBody> replies;
    for (const Case& c : cases) {
        const auto answer = server.Answer(c.request);
        ASSERT_TRUE(answer);
        LiteTransfer::pb346::RspBody rsp;
        ASSERT_TRUE(rsp.ParseFromArray(answer->GetBuffer(), static_cast<int>(answer->GetSize())));
        EXPECT_EQ(rsp.uint32_seq(), 31u);
        LiteTransfer::MsgSCBody reply;
        ASSERT_TRUE(LiteTransfer::PBToMsgSCBody(rsp, reply));
        EXPECT_EQ(reply.replyKind, c.replyKind);
        replies.push_back(reply);
    }
    EXPECT_EQ(replies[0].applyUploadRsp.strUploadIp, "127.0.0.1");
    EXPECT_EQ(replies[0].applyUploadRsp.dwUploadPort, 18080u);
    EXPECT_EQ(replies[0].applyUploadRsp.bufFileId, CBIBuffer(std::string_view("file-1")));
    // The key's text is the server's own choice, so the test asks only that there is one.
    EXPECT_FALSE(replies[0].applyUploadRsp.bufUploadKey.IsEmpty());
    EXPECT_EQ(replies[1].applyDownloadRsp.downloadInfo.strDownloadIp, "127.0.0.1");
    EXPECT_EQ(replies[1].applyDownloadRsp.downloadInfo.dwDownloadPort, 18080u);
    EXPECT_FALSE(replies[1].applyDownloadRsp.downloadInfo.bufDownloadKey.IsEmpty());
    EXPECT_EQ(replies[2].uploadSuccRsp.fileInfo.bufFileId, CBIBuffer(std::string_view("file-1")));

    // The list holds four entries here because the two bad requests are sent afterwards. Rejected
    // requests are counted but not recorded.
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].u64Sender, 5u);
    EXPECT_EQ(seen[0].u64Receiver, 6u);
    EXPECT_EQ(seen[0].u64FileSize, 1000u);
    EXPECT_EQ(seen[0].strFileName, "a.txt");
    EXPECT_EQ(seen[0].strSha1, "\x01\x02sha");
    EXPECT_EQ(seen[3].strFileId, "file-1");

    // A request command without its sub-message, and a command the server does not know.
    EXPECT_FALSE(server.Answer(Request(1700, 14, download)));
    // 1710 is the reply command of an upload. Its sub-message is a valid one in field 19, so the
    // command alone causes the rejection.
    EXPECT_FALSE(server.Answer(Request(1710, 19, upload)));
    EXPECT_EQ(server.GetMalformedCount(), 2u);
}

}  // namespace
}  // namespace sim

/*
 * Checks the converters against wire bytes spelled out by hand in hex. Three builder functions
 * return tables of cases, and the tests walk them: notifies are written and read back, file-server
 * requests are only written, replies only read. Further tests cover what must be refused. The
 * records are compared whole, so a field that a conversion sets or forgets without the table
 * saying so fails the case. A new field on the wire also changes the length bytes in front of it.
 */
#include "litetransfer/body_converter.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/testing/hex.h"

namespace LiteTransfer {
namespace {

using core::testing::Hex;

// The spaces in the literals only group fields for the reader. Joining "12 0E" and kHeaderWire
// leaves "0E08" without a gap, so the text has to be read as pairs of digits, not as words.
std::string Wire(std::string_view spaced) { return std::string(Hex(spaced).View()); }
// Comparing hex instead of raw bytes makes a mismatch print as text that can be held against the
// literals.
std::string HexOf(const std::string& bytes) { return vx::ToHex(vx::stream(std::string_view(bytes)).Span()); }
vx::stream Bytes(std::string_view text) { return vx::stream(text); }

// Sets only the three type words and the header. The lists stay empty and other members keep their
// defaults, which the read-back comparison relies on.
MsgCSBody Notify(uint32_t subCmd, const PeerHeader& header) {
    MsgCSBody body;
    body.uMsgType = kMsgTypeNotify;
    body.uMsgSubType = kMsgSubTypeNotify;
    body.uMsgSubCmd = subCmd;
    body.header = header;
    return body;
}

MsgCSBody FileServer(uint32_t kind) {
    MsgCSBody body;
    body.uMsgType = kMsgTypeFileServer;
    body.requestKind = kind;
    return body;
}

// Two zero fields among the six; every one must still be on the wire.
const PeerHeader kHeader{
    .dwSrcAppPid = 0, .dwSrcInstId = 2, .dwDstAppPid = 0x10, .u64DstId = 1000, .u64SrcId = 300};
// Fourteen bytes, the 0E that precedes it in the cases. Field 4, which kHeader does not name, goes
// out as 20 00. Varints put the low seven bits first: 1000 is 7 * 128 + 104, so 104 with the high
// bit set gives E8, then 07.
constexpr std::string_view kHeaderWire = "08 00 10 02 18 10 20 00 28 E8 07 30 AC 02";

// ---- Notify bodies: byte-exact both ways ----

struct NotifyCase {
    const char* name;
    // Serves twice: as input of the writing side and as the expected result of the reading side.
    MsgCSBody body;
    std::string wire;
    // What GetNotifySessionId must return for the parsed wire.
    uint64_t sessionId;
};

std::vector<NotifyCase> NotifyCases() {
    std::vector<NotifyCase> cases;

    // Two file-server notifies: empty texts and bytes still written, action info only when set.
    MsgCSBody ftn = Notify(kSubCmdFtnNotify, kHeader);
    ftn.vecFtnNotify.push_back({.uSessionID = 5,
                                .strFileName = "a.txt",
                                .buf10MMD5 = {1, 2},
                                .uFileSize = 3,
                                .dwFileType = 1,
                                .uBatchID = 7,
                                .dwFirstSend = 1});
    // Only this item names a service, so only its wire has field 20: A2 01, length 08, then 0A 06
    // and the six letters of "Device". The first item goes from field 11 (58 00) straight to field
    // 21 (A8 01 07).
    ftn.vecFtnNotify.push_back({.uSessionID = 6,
                                .strFileIndex = "K",
                                .bufSHA1 = {0xAA},
                                .dwFileType = 16,
                                .dwGroupID = 9,
                                .dwGroupSize = 2,
                                .dwGroupIndex = 1,
                                .strServiceName = "Device"});
    // With sessions 5 and 6 in the list, the expected id is 5, that of the first item.
    cases.push_back(
        {"ftn", ftn,
         Wire("08 01  12 0E" + std::string(kHeaderWire) +
              " 1A 21  08 05  12 05 61 2E 74 78 74  1A 00  22 02 01 02  30 03  3A 00  40 01  48 00"
              "        50 00  58 00  A8 01 07  B0 01 01"
              " 1A 27  08 06  12 00  1A 01 4B  22 00  30 00  3A 01 AA  40 10  48 09  50 02  58 01"
              "        A2 01 08 0A 06 44 65 76 69 63 65  A8 01 00  B0 01 00"),
         5});

    // A LAN notify under an all-zero header: the address as four little-endian bytes (fixed32),
    // action info holding only its data.
    MsgCSBody nfc = Notify(kSubCmdNfcNotify, PeerHeader{});
    nfc.vecNfcNotify.push_back({.uSessionID = 0x102,
                                .strFileName = "n",
                                .buf10MMD5 = {0x10},
                                .dwIP = 0x7F000001,
                                .dwPort = 8082,
                                .bufNotify = {0x01},
                                .uFileSize = 0x100,
                                .dwFileType = 2,
                                .bufServiceData = {0xFF},
                                .uBatchID = 1,
                                .dwFirstSend = 1});
    // The all-zero header still takes twelve bytes, six tags each with a 00. It has to be there,
    // because a notify without a header is refused on reading. The address 0x7F000001 becomes 25
    // 01 00 00 7F, and port 8082, 63 * 128 + 18, becomes 92 3F.
    cases.push_back({"nfc", nfc,
                     Wire("08 02  12 0C 08 00 10 00 18 00 20 00 28 00 30 00"
                          " 22 2F  08 82 02  12 01 6E  1A 01 10  25 01 00 00 7F  28 92 3F  32 01 01  3A 00"
                          "        40 80 02  4A 00  50 02  58 00  60 00  68 00  A2 01 03 12 01 FF  A8 01 01"
                          "        B0 01 01"),
                     0x102});

    // File controls: a whole group (operator 8, batch one below the group's highest) and one session
    // whose text is set; an empty text stays off the wire.
    MsgCSBody ctrl = Notify(kSubCmdFileControl, kHeader);
    // The group's session id takes nine varint bytes, eight FF and a 7F, which is 63 one bits.
    // Batch 999 is 7 * 128 + 103, hence E7 07.
    ctrl.vecFileControl.push_back(
        {.uSessionID = kGroupSessionId, .dwOperator = 8, .dwGroupID = 9, .uBatchID = 999});
    ctrl.vecFileControl.push_back({.uSessionID = 1, .dwOperator = 3, .strReserved = "r", .dwGroupIndex = 2});
    cases.push_back({"file_control", ctrl,
                     Wire("08 03  12 0E" + std::string(kHeaderWire) +
                          " 2A 17  08 FF FF FF FF FF FF FF FF 7F  10 08  18 00  20 00  30 09  38 00  40 E7 07"
                          " 2A 11  08 01  10 03  18 00  20 00  2A 01 72  30 00  38 02  40 00"),
                     kGroupSessionId});
    return cases;
}

TEST(NotifyConverter, WritesEachSubCommandByteExactAndReadsItBack) {
    for (const NotifyCase& c : NotifyCases()) {
        SCOPED_TRACE(c.name);
        pb211::MsgBody msg;
        ASSERT_TRUE(MsgCSBodyToPB(c.body, msg));
        EXPECT_EQ(HexOf(msg.SerializeAsString()), HexOf(c.wire));

        pb211::MsgBody parsed;
        // Parses the literal, not the bytes just written. Two fields swapped alike in both
        // directions would survive a plain round trip, but not this.
        ASSERT_TRUE(parsed.ParseFromString(c.wire));
        MsgCSBody back;
        ASSERT_TRUE(PBToMsgCSBody(parsed, back));
        EXPECT_EQ(back, c.body);
        EXPECT_EQ(GetNotifySessionId(parsed), c.sessionId);
    }
}

TEST(NotifyConverter, RefusesBodiesThatDoNotTravel) {
    // These sub commands are refused even with a valid type, subtype and header.
    const uint32_t engineOnly[] = {kSubCmdFtnThumbNotify, kSubCmdNfcThumbNotify, kSubCmdProgressQuery,
                                   kSubCmdProgressAnswer, 0};
    for (uint32_t subCmd : engineOnly) {
        pb211::MsgBody msg;
        EXPECT_FALSE(MsgCSBodyToPB(Notify(subCmd, kHeader), msg)) << subCmd;
    }
    MsgCSBody wrongType = Notify(kSubCmdFtnNotify, kHeader);
    // The sub command is one that travels, so the subtype alone must cause the refusal.
    wrongType.uMsgSubType = 9;
    pb211::MsgBody msg;
    EXPECT_FALSE(MsgCSBodyToPB(wrongType, msg));
}

TEST(NotifyConverter, ReadsOnlyTheListOfItsSubCommand) {
    struct Case {
        const char* wire;
        bool ok;
        size_t ftnItems;
        uint64_t sessionId;
    };
    // The session id does not depend on the conversion succeeding: the first row is refused for
    // its missing header and still yields 5. The sub command picks the list, so the last two rows
    // yield 0 although an item with session 5 is present. "12 00" is a header that is present but
    // has no fields, and that is enough.
    const Case cases[] = {
        {"08 01  1A 02 08 05", false, 0, 5},                     // no header: refused
        {"08 01  12 00", true, 0, 0},                            // header, no items
        {"08 01  12 00  1A 02 08 05  22 02 08 06", true, 1, 5},  // the NFC item is not read
        {"08 02  12 00  1A 02 08 05", true, 0, 0},               // an FTN item under sub command 2
        {"08 09  12 00  1A 02 08 05", false, 0, 0},              // sub command 9 never arrives
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        pb211::MsgBody msg;
        ASSERT_TRUE(msg.ParseFromString(Wire(c.wire)));
        MsgCSBody body;
        EXPECT_EQ(PBToMsgCSBody(msg, body), c.ok);
        // After a refusal the output may be half filled, so it is not examined.
        if (c.ok) {
            EXPECT_EQ(body.vecFtnNotify.size(), c.ftnItems);
            EXPECT_TRUE(body.vecNfcNotify.empty());
        }
        EXPECT_EQ(GetNotifySessionId(msg), c.sessionId);
    }
}

// ---- File-server requests ----

struct RequestCase {
    const char* name;
    MsgCSBody body;
    const char* wire;
};

std::vector<RequestCase> RequestCases() {
    MsgCSBody upload = FileServer(kKindApplyUpload);
    upload.applyUpload = {
        .uSenderId = 300, .uReceiverId = 1000, .uFileSize = 5, .buf10MMD5 = {1}, .strLocalPath = "/p"};
    MsgCSBody download = FileServer(kKindApplyDownload);
    // The numbers in these member names are the field numbers on the wire: 30 * 8 = 240 gives the
    // tag F0 01, and 500 * 8 = 4000 gives A0 1F.
    download.applyDownload = {.uSenderId = 7, .dwField30 = 2, .dwField500 = 1};
    MsgCSBody succ = FileServer(kKindUploadSucc);
    // Field 30 holds the file id here, with the length-delimited tag F2 01, while in the download
    // and delete requests it is a varint, F0 01. Field numbers have a meaning only within their
    // own sub-message.
    succ.uploadSucc = {.uSenderId = 1, .uReceiverId = 2, .strFileId = "id"};
    MsgCSBody del = FileServer(kKindDeleteFile);
    // The unset field 40 is still written, as C2 02 00.
    del.deleteFile = {.uSenderId = 1, .uReceiverId = 2, .dwField30 = 1};
    return {
        // The empty name and SHA-1 are left out; 101 = 56 and 102 = 310 close every request.
        {"apply_upload", upload,
         "08 A4 0D  9A 01 13  50 AC 02  A0 01 E8 07  F0 01 05  92 03 01 01  B2 04 02 2F 70  A8 06 38  B0 06 "
         "B6 02"},
        // The file index is written even when empty.
        {"apply_download", download,
         "08 B0 09  72 0B  50 07  A2 01 00  F0 01 02  A0 1F 01  A8 06 38  B0 06 B6 02"},
        {"upload_succ", succ, "08 A0 06  52 0A  50 01  A0 01 02  F2 01 02 69 64  A8 06 38  B0 06 B6 02"},
        {"delete_file", del, "08 84 07  5A 0B  50 01  A0 01 02  F0 01 01  C2 02 00  A8 06 38  B0 06 B6 02"},
    };
}

TEST(FileServerConverter, WritesEachRequestKindByteExact) {
    for (const RequestCase& c : RequestCases()) {
        SCOPED_TRACE(c.name);
        pb346::ReqBody req;
        ASSERT_TRUE(MsgCSBodyToPB(c.body, req));
        EXPECT_EQ(HexOf(req.SerializeAsString()), HexOf(Wire(c.wire)));
    }
    // The wrapper sets the sequence afterwards; it lands in field order after the command.
    pb346::ReqBody req;
    // Index 1 is the apply_download case; reordering RequestCases breaks the expected bytes below.
    ASSERT_TRUE(MsgCSBodyToPB(RequestCases()[1].body, req));
    req.set_uint32_seq(5);
    EXPECT_EQ(
        HexOf(req.SerializeAsString()),
        HexOf(Wire("08 B0 09  10 05  72 0B  50 07  A2 01 00  F0 01 02  A0 1F 01  A8 06 38  B0 06 B6 02")));
}

// A request kind is not the command on the wire. 1700 is refused as a kind, although the upload
// request goes out with command 1700 (08 A4 0D).
TEST(FileServerConverter, RefusesRequestsWithoutAConversion) {
    // Kinds the tasks use that have no message of their own here, and a notify body.
    for (uint32_t kind : {0u, 1600u, 1700u, 1800u, 60100u}) {
        pb346::ReqBody req;
        EXPECT_FALSE(MsgCSBodyToPB(FileServer(kind), req)) << kind;
    }
    // The kind is convertible, so only the message type can cause the refusal.
    MsgCSBody notify = FileServer(kKindApplyUpload);
    notify.uMsgType = kMsgTypeNotify;
    pb346::ReqBody req;
    EXPECT_FALSE(MsgCSBodyToPB(notify, req));
}

// ---- File-server replies ----

struct ReplyCase {
    const char* name;
    const char* wire;
    MsgSCBody expected;
};

std::vector<ReplyCase> ReplyCases() {
    // The return code arrives as 50 00 and is left at its default here. Field 130 (92 08) occurs
    // twice and must give two entries in wire order. The command is 1710, ten above the request's
    // 1700; the other three replies keep the same distance.
    MsgSCBody upload{.uMsgType = kMsgTypeFileServer, .replyKind = kKindApplyUpload};
    upload.applyUploadRsp = {.strField20 = "s",
                             .uField30 = 1,
                             .strUploadIp = "1.2.3.4",
                             .dwUploadPort = 80,
                             .bufFileId = {0x0F},
                             .bufUploadKey = {0xAB, 0xCD},
                             .bFileExist = 1,
                             .vecField130 = {"x", "y"}};
    // A negative return code arrives as a ten-byte varint; the file info's field 101 stays out.
    MsgSCBody download{.uMsgType = kMsgTypeFileServer, .replyKind = kKindApplyDownload};
    // The wire does carry field 101 (AA 06 01 5A), and the expected record leaves it empty:
    // converting it here would fail the case.
    download.applyDownloadRsp = {.nRetCode = -1,
                                 .downloadInfo = {.bufDownloadKey = {0xDE, 0xAD},
                                                  .strDownloadIp = "ip",
                                                  .dwDownloadPort = 443,
                                                  .strDownloadUrl = "/u",
                                                  .vecField60 = {"a"},
                                                  .strCookie = "c=1"},
                                 .fileInfo = {.bufFileId = Bytes("F"), .dwField130 = 5}};
    // Here field 101 is carried.
    MsgSCBody succ{.uMsgType = kMsgTypeFileServer, .replyKind = kKindUploadSucc};
    // The same AA 06 01 5A must arrive as "Z" in this reply. The code -98043 is sign-extended to
    // 64 bits before encoding, which makes it ten bytes starting 85 82 FA.
    succ.uploadSuccRsp = {.nRetCode = -98043,
                          .fileInfo = {.uField1 = 1, .bufFileId = Bytes("F"), .bufField101 = Bytes("Z")}};
    MsgSCBody del{.uMsgType = kMsgTypeFileServer, .replyKind = kKindDeleteFile};
    del.deleteFileRsp = {.nRetCode = 3, .strField20 = "x"};
    return {
        {"apply_upload",
         "08 AE 0D  9A 01 2A  50 00  A2 01 01 73  F0 01 01  E2 03 07 31 2E 32 2E 33 2E 34  80 05 50  D2 05 "
         "01 0F"
         "          A2 06 02 AB CD  F0 06 01  92 08 01 78  92 08 01 79",
         upload},
        {"apply_download",
         "08 BA 09  72 37  50 FF FF FF FF FF FF FF FF FF 01"
         "  F2 01 1C  52 02 DE AD  A2 01 02 69 70  C0 02 BB 03  92 03 02 2F 75  E2 03 01 61  B2 04 03 63 3D "
         "31"
         "  C2 02 0A  32 01 46  AA 06 01 5A  90 08 05",
         download},
        {"upload_succ",
         "08 AA 06  52 17  50 85 82 FA FF FF FF FF FF FF 01  F2 01 09  08 01  32 01 46  AA 06 01 5A", succ},
        {"delete_file", "08 8E 07  5A 06  50 03  A2 01 01 78", del},
    };
}

TEST(FileServerConverter, ReadsEachReplyKind) {
    for (const ReplyCase& c : ReplyCases()) {
        SCOPED_TRACE(c.name);
        pb346::RspBody rsp;
        ASSERT_TRUE(rsp.ParseFromString(Wire(c.wire)));
        MsgSCBody body;
        ASSERT_TRUE(PBToMsgSCBody(rsp, body));
        EXPECT_EQ(body, c.expected);
    }
}

// Each input parses as protobuf, even the empty one, which is a message with no fields. The
// refusal therefore has to come from the converter.
TEST(FileServerConverter, RefusesRepliesWithoutTheirSubMessage) {
    const char* cases[] = {
        "08 BA 09",            // 1210 without field 14
        "08 A4 0D  9A 01 00",  // 1700 is a request command
        "08 AA 06  5A 00",     // 810 carrying the delete reply
        "",                    // no command
    };
    for (const char* wire : cases) {
        pb346::RspBody rsp;
        ASSERT_TRUE(rsp.ParseFromString(Wire(wire)));
        MsgSCBody body;
        EXPECT_FALSE(PBToMsgSCBody(rsp, body)) << wire;
    }
}

}  // namespace
}  // namespace LiteTransfer

#include "core/smallfile/mini_file_body.h"

#include <gtest/gtest.h>

#include <string>

#include "core/smallfile/mini_file_http.h"

namespace {

using namespace minifile;

std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

TEST(MiniFileBodyTest, EntriesAreLengthPrefixedBigEndian) {
    KeyValueWriter body;
    body.Add("ver", "0");
    body.AddNumber("seq", -12);
    EXPECT_EQ(body.Bytes(), Bytes({0, 0, 0, 3, 'v', 'e', 'r', 0, 0, 0, 1, '0',  //
                                   0, 0, 0, 3, 's', 'e', 'q', 0, 0, 0, 3, '-', '1', '2'}));
}

TEST(MiniFileBodyTest, ReaderKeepsWhatCameBeforeABadEntryAndTheLastOfARepeatedKey) {
    const std::string good = Bytes({0, 0, 0, 7, 'r', 'e', 't', 'c', 'o', 'd', 'e', 0, 0, 0, 8}) + "-5103011" +
                             Bytes({0, 0, 0, 6, 'f', 'i', 'l', 'e', 'i', 'd', 0, 0, 0, 1, 'A'}) +
                             Bytes({0, 0, 0, 6, 'f', 'i', 'l', 'e', 'i', 'd', 0, 0, 0, 1, 'B'});
    UploadReply rs;
    DecodeUploadReply(good + Bytes({0, 0, 0, 9, 'x'}), &rs);
    EXPECT_EQ(rs.nRetCode, -5103011);
    EXPECT_TRUE(rs.bHasFileId);
    EXPECT_EQ(rs.strFileId, "B");

    // The first key length runs past the end: every field keeps its default.
    DecodeUploadReply(Bytes({0, 0, 1, 0, 'r', 'e'}), &rs);
    EXPECT_EQ(rs.nRetCode, 0);
    EXPECT_FALSE(rs.bHasFileId);
    // A value length past the end.
    DecodeUploadReply(Bytes({0, 0, 0, 1, 'x', 0xFF, 0xFF, 0xFF, 0xFF, 'y'}), &rs);
    EXPECT_FALSE(rs.bHasFileId);
}

TEST(MiniFileBodyTest, DownloadDataLargerThanItsAreaFailsTheDecode) {
    for (size_t size : {kDownloadDataArea, kDownloadDataArea + 1}) {
        KeyValueWriter body;
        body.Add("filedata", std::string(size, 'd'));
        body.AddNumber("totalsize", 99);
        DownloadReply rs;
        EXPECT_EQ(DecodeDownloadReply(body.Bytes(), &rs), size == kDownloadDataArea) << size;
    }
}

TEST(MiniFileHttpTest, ReplyHeadGivesStatusAndBodyLength) {
    const struct {
        std::string head;
        bool complete;
        bool malformed;
        int status;
        size_t bodyLen;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", true, false, 200, 12},
        {"HTTP/1.1 404 Not Found\r\ncontent-length:0\r\n\r\n", true, false, 404, 0},
        {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", true, false, 200, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1", false, false, 0, 0},
        {"HTTP/1.1 20 OK\r\n\r\n", false, true, 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false, true, 200, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        size_t headLen = 0, bodyLen = 0;
        int status = 0;
        bool malformed = false;
        EXPECT_EQ(ParseReplyHead(c.head.data(), c.head.size(), &headLen, &status, &bodyLen, &malformed),
                  c.complete);
        EXPECT_EQ(malformed, c.malformed);
        if (c.complete) {
            EXPECT_EQ(headLen, c.head.size());
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(bodyLen, c.bodyLen);
        }
    }
    EXPECT_EQ(BuildPost("http://h:1/p/q", "ab"),
              "POST http://h:1/p/q HTTP/1.1\r\nContent-Length: 2\r\n\r\nab");
}

}  // namespace

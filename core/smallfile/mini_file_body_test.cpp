/*
 * Pins the byte layout of the small-file bodies, what the reader does with broken or repeated
 * entries, the size limits, and the reading of an HTTP reply head. Some expected bytes are spelled
 * out by hand through Bytes, so the writer and the reader are not merely checked against each
 * other. The table-driven tests label their rows with SCOPED_TRACE and start each row from fresh
 * output variables.
 */
#include "core/smallfile/mini_file_body.h"

#include <gtest/gtest.h>

#include <string>

#include "core/smallfile/mini_file_http.h"

namespace {

using namespace minifile;

// Takes ints so that 0xFF can stand in the braced list, where narrowing it to a signed char would
// not compile.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

// A number travels as decimal text, so -12 has the value length 3, its sign included.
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
    // The tail announces a 9-byte key but holds one byte, so the walk ends there; the return code
    // and both file ids were read before it.
    EXPECT_TRUE(DecodeUploadReply(good + Bytes({0, 0, 0, 9, 'x'}), &rs));
    EXPECT_EQ(rs.nRetCode, -5103011);
    EXPECT_TRUE(rs.bHasFileId);
    EXPECT_EQ(rs.strFileId, "B");
}

TEST(MiniFileBodyTest, AnUploadReplyWithoutARetcodeFailsTheDecode) {
    // The key length 0, 0, 1, 0 is 256 with two bytes left. The value length 0xFFFFFFFF with one
    // byte left also catches a bounds check whose sum wraps in 32 bits.
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"first key length past the end", Bytes({0, 0, 1, 0, 'r', 'e'})},
        {"value length past the end", Bytes({0, 0, 0, 1, 'x', 0xFF, 0xFF, 0xFF, 0xFF, 'y'})},
        {"empty", ""},
        {"retcode not a number", Bytes({0, 0, 0, 7, 'r', 'e', 't', 'c', 'o', 'd', 'e', 0, 0, 0, 1, 'x'})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UploadReply rs;
        EXPECT_FALSE(DecodeUploadReply(c.body, &rs));
        EXPECT_EQ(rs.nRetCode, 0);
        EXPECT_FALSE(rs.bHasFileId);
    }
}

TEST(MiniFileBodyTest, ABodyLargerThanItsAreaDoesNotFit) {
    KeyValueWriter exact(20);
    exact.Add("k", std::string(11, 'v'));  // 4 + 1 + 4 + 11
    EXPECT_TRUE(exact.Fits());
    EXPECT_EQ(exact.Bytes().size(), 20u);
    // Even an empty entry costs eight bytes for its two lengths, so it cannot join a body already
    // at 20 of 20.
    exact.Add("", "");
    EXPECT_FALSE(exact.Fits());
    EXPECT_EQ(exact.Bytes().size(), 20u);

    KeyValueWriter over(kRequestArea);
    over.Add("fileid", std::string(kRequestArea, 'f'));
    // This entry needs 12 bytes and the body is still empty, yet it is dropped too: after one
    // overflow nothing more is added.
    over.Add("ver", "0");
    EXPECT_FALSE(over.Fits());
    EXPECT_TRUE(over.Bytes().empty());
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
    // A head without its blank line is incomplete, not malformed, so a caller reads on; a
    // two-digit status or a negative length is malformed at once.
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
        // The outputs count only for a complete head, so the numbers in the other rows are not
        // compared.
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

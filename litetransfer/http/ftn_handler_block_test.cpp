// ftn_handler blocks against vectors written out by hand from the block layout.
#include "litetransfer/http/ftn_handler_block.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "platform/base/testing/temp_dir.h"

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

// SetKeys fills the keys, dwExtLen and the file size; the other fields keep their defaults until
// Read writes the offset and the data length.
tag_pt_ftn_handler_header Header(std::string_view ukey, std::string_view fileKey, uint64_t fileSize) {
    tag_pt_ftn_handler_header h;
    h.SetKeys(vx::stream(ukey), vx::stream(fileKey), fileSize);
    return h;
}

// Checks every header field with an offset that needs both 32-bit words, then the digest of the
// data.
TEST(FtnHandlerBlockTest, BlockAboveFourGiBIsByteExact) {
    vx::testing::ScopedTempDir dir;
    const std::string path = dir.Path() + "/big";
    const uint64_t offset = 5ULL << 30;  // low word 0x40000000, high word 1
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    // Writing only at 5 GiB leaves a hole before the data, so the file takes little disk space
    // where sparse files are supported.
    ASSERT_EQ(::pwrite(fd, "nexdata", 7, static_cast<off_t>(offset)), 7);
    ::close(fd);

    HCFTNHandlerBlock block(1, Header("uk", "fk3", offset + 7));
    block.SetPath(path);
    ASSERT_TRUE(block.Open());
    ASSERT_TRUE(block.Seek(static_cast<int64_t>(offset), IVXStreamReader::kSeekBegin));
    EXPECT_EQ(block.GetHeaderSize(), 45u);
    std::vector<uint8_t> buf(100, 0xEE);
    // The buffer has room for 55 data bytes, but only 7 remain in the file: 45 + 7 = 52.
    ASSERT_EQ(block.Read(buf.data(), 100), 52);
    buf.resize(52);
    const auto expected = Bytes({
        0xAB, 0xCD, 0x98, 0x76,                 // magic
        0x00, 0x00, 0x03, 0xEF,                 // version 1007
        0x00, 0x00, 0x00, 0x00,                 //
        0x00, 0x00, 0x00, 0x24,                 // 29 (2 + 3 + 24) + 7 data bytes
        0x00, 0x02, 'u',  'k',                  // ukey
        0x00, 0x03, 'f',  'k',  '3',            // fileKey
        0x40, 0x00, 0x00, 0x07,                 // file size, low
        0x40, 0x00, 0x00, 0x00,                 // offset, low
        0x00, 0x00, 0x00, 0x07,                 // data length
        0x00, 0x00, 0x00, 0x01,                 // file size, high
        0x00, 0x00, 0x00, 0x01,                 // offset, high
        'n',  'e',  'x',  'd',  'a', 't', 'a',  // data
    });
    EXPECT_EQ(buf, expected);
    vx::stream md5;
    block.GetBlockMD5(md5);
    // The digest covers the seven data bytes and leaves the header out.
    EXPECT_EQ(vx::ToHex(md5.Span()), "dd0a4ddc3c52bf536897115214968586");  // printf nexdata | md5sum
}

// Walks a five-byte memory reader with empty keys through a refused read, two partial blocks and
// the end, each read going on from where the last one stopped.
TEST(FtnHandlerBlockTest, EdgesOfTheBlock) {
    HCFTNHandlerBlock block(1, Header("", "", 5));
    block.SetMemory(vx::stream(std::string_view("abcde")));
    ASSERT_TRUE(block.Open());
    EXPECT_EQ(block.GetHeaderSize(), 40u);

    // No room for data after the header: nothing is read or written.
    std::vector<uint8_t> tight(40, 0xEE);
    EXPECT_EQ(block.Read(tight.data(), 40), 0);
    EXPECT_EQ(tight, std::vector<uint8_t>(40, 0xEE));

    std::vector<uint8_t> buf(64);
    ASSERT_EQ(block.Read(buf.data(), 43), 43);  // 3 data bytes, starting at byte 40
    EXPECT_EQ(std::string(buf.begin() + 40, buf.begin() + 43), "abc");
    ASSERT_EQ(block.Read(buf.data(), 64), 42);  // the rest, at offset 3
    // With empty keys the two key lengths end at byte 20, so bytes 20 to 23 hold the low file
    // size, 24 to 27 the low offset and 28 to 31 the data length.
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 24, buf.begin() + 28), Bytes({0, 0, 0, 3}));
    // At the end: data length 0, head length = the extension length.
    ASSERT_EQ(block.Read(buf.data(), 64), 40);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 12, buf.begin() + 16), Bytes({0, 0, 0, 24}));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 28, buf.begin() + 32), Bytes({0, 0, 0, 0}));
}

// The head and the info are parsed separately: the second call gets the data past the first 16
// bytes.
TEST(FtnHandlerBlockTest, ResponseParsing) {
    const auto ok = Bytes({0xAB, 0xCD, 0x98, 0x76, 0,    0,    0,    0,    0,   0, 0, 0, 0, 0, 0, 0,  // head
                           0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01});                    // info
    tag_pt_ftn_handler_rsp_head head;
    tag_pt_ftn_handler_rsp_info info;
    ASSERT_TRUE(ParseFtnHandlerRspHead(ok.data(), ok.size(), head));
    EXPECT_EQ(head.dwErrorCode, 0u);
    ASSERT_TRUE(ParseFtnHandlerRspInfo(ok.data() + 16, ok.size() - 16, info));
    EXPECT_EQ(info.cbFinished, 0);
    // The low word 0x40000000 comes first and the high word 1 second, which together make 5 GiB.
    EXPECT_EQ(info.u64NextOffset, 0x140000000ULL);

    auto err = ok;
    // Byte 7 is the lowest byte of the big-endian error code. An answer with an error still
    // parses; judging the code is up to the caller.
    err[7] = 0x05;
    ASSERT_TRUE(ParseFtnHandlerRspHead(err.data(), err.size(), head));
    EXPECT_EQ(head.dwErrorCode, 5u);

    auto badMagic = ok;
    badMagic[0] = 0xAA;
    EXPECT_FALSE(ParseFtnHandlerRspHead(badMagic.data(), badMagic.size(), head));
    // One byte short of the 16-byte head, then of the 9-byte info: both must be refused.
    EXPECT_FALSE(ParseFtnHandlerRspHead(ok.data(), 15, head));
    EXPECT_FALSE(ParseFtnHandlerRspInfo(ok.data() + 16, 8, info));
}

}  // namespace

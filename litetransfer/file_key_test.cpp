/*
 * Checks that a file key survives being written and read back, that its bytes match a hand-made
 * layout, and that malformed bytes are refused.
 */
#include "litetransfer/file_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace LiteTransfer {
namespace {

FileKey KeyOf(std::string index, std::string md5, std::string name, uint64_t size, uint32_t pid,
              uint32_t inst, uint64_t uploader) {
    FtnNotifyItem item;
    item.strFileIndex = std::move(index);
    item.buf10MMD5 = vx::stream(std::string_view(md5));
    item.strFileName = std::move(name);
    item.uFileSize = size;
    PeerHeader header;
    header.dwSrcAppPid = pid;
    header.dwSrcInstId = inst;
    header.u64DstId = 77;  // the receiver is not part of the key
    return MakeFileKey(item, header, uploader);
}

TEST(FileKeyTest, KeysParseBackToWhatTheyWereBuiltFrom) {
    // The third key holds the extremes: an index whose length, 300, takes two bytes, a size one
    // above the 32-bit range, and ids with all bits set.
    const std::vector<FileKey> keys = {
        KeyOf("", "", "", 0, 0, 0, 0),
        KeyOf("file-1", std::string(16, '\x9c'), "a.txt", 5, 1022, 3, 0x0011223344556677ULL),
        KeyOf(std::string(300, 'i'), "\x00\x01\xff", "\xe6\x96\x87\xe4\xbb\xb6.bin", 4294967296ULL,
              0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFFULL),
    };
    for (const FileKey& key : keys) {
        // KeyOf sets no mode, so this pins the value a key gets without one.
        EXPECT_EQ(key.dwMode, 1u);
        const std::string bytes = SerializeFileKey(key);
        const auto parsed =
            ParseFileKey(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        ASSERT_TRUE(parsed) << key.strFileIndex.size();
        EXPECT_EQ(*parsed, key);
    }
}

// Built by hand from the field table: 1 index, 2 MD5, 3 name, 4 size, 5 pid, 6 instance, 7
// uploader, 8 mode.
TEST(FileKeyTest, TheKeyIsTheFieldTableInOrderWithoutLengthPrefix) {
    const std::string bytes = SerializeFileKey(KeyOf("ix", "\x01", "n", 300, 2, 0, 0x80));
    // A tag byte is the field number times 8 plus the wire type, so 0x0a is field 1, type 2. 300
    // becomes ac 02 (44 + 2 * 128). The length 22 is given because the zero in 30 00 would
    // otherwise end the string.
    const std::string expected(
        "\x0a\x02ix"
        "\x12\x01\x01"
        "\x1a\x01n"
        "\x20\xac\x02"
        "\x28\x02"
        "\x30\x00"
        "\x38\x80\x01"
        "\x40\x01",
        22);
    EXPECT_EQ(bytes, expected);
}

TEST(FileKeyTest, BytesThatAreNoMessageDoNotParse) {
    // The second entry claims 5 bytes but has 2, and the third has wire type 7, which does not
    // exist. The literal is split because \x05ab would read as one escape.
    const std::vector<std::string> broken = {"",
                                             std::string("\x0a\x05"
                                                         "ab",
                                                         4),
                                             std::string("\x0f", 1)};
    for (const std::string& bytes : broken) {
        EXPECT_FALSE(ParseFileKey(reinterpret_cast<const uint8_t*>(bytes.data()),
                                  static_cast<uint32_t>(bytes.size())));
    }
}

}  // namespace
}  // namespace LiteTransfer

/*
 * Checks the reader over its three sources: a memory block, a path that cannot be opened and a
 * handle lent by the caller.
 */
#include "litetransfer/http/hc_block.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/testing/temp_dir.h"

namespace {

TEST(HCBlockTest, MemoryReaderSeeksReadsAndCopies) {
    HCBlock block(1);
    block.SetMemory(vx::stream(std::string_view("0123456789")));
    ASSERT_TRUE(block.Open());
    char buf[8] = {};
    EXPECT_EQ(block.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    // 10 - 3 puts the reader at 7, so asking for 8 bytes gets the last 3.
    ASSERT_TRUE(block.Seek(-3, IVXStreamReader::kSeekEnd));
    EXPECT_EQ(block.Read(buf, 8), 3);
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(block.Read(buf, 8), 0);

    ASSERT_TRUE(block.Seek(2, IVXStreamReader::kSeekBegin));
    HCBlock copy(block);
    // Changing the original after the copy was made shows whether the two share storage.
    block.MemoryBlock()[2] = 'X';
    EXPECT_EQ(copy.Read(buf, 1), 1);
    EXPECT_EQ(buf[0], '2');  // its own bytes, from the same position
    EXPECT_EQ(copy.RefCount(), 0);

    // Past the end: the reader stands at the end and says so.
    EXPECT_FALSE(block.Seek(11, IVXStreamReader::kSeekBegin));
    EXPECT_EQ(block.Read(buf, 1), 0);
    EXPECT_EQ(block.GetSize(), 10);
}

TEST(HCBlockTest, FileAndLentHandle) {
    vx::testing::ScopedTempDir dir;
    const std::string path = dir.Path() + "/f";
    // The temporary stream is destroyed at the end of the statement, which flushes the file before
    // it is opened for reading.
    std::ofstream(path) << "hello";

    HCBlock missing(1);
    missing.SetPath(dir.Path() + "/none");
    EXPECT_FALSE(missing.Open());
    char buf[8];
    EXPECT_EQ(missing.Read(buf, 8), 0);

    FILE* lent = std::fopen(path.c_str(), "rb");
    ASSERT_NE(lent, nullptr);
    {
        HCBlock block(2);
        block.AttachFile(lent);
        ASSERT_TRUE(block.Open());
        EXPECT_EQ(block.GetSize(), 5);
        EXPECT_EQ(block.Read(buf, 8), 5);
        // Detaching leaves the block without a handle, so its destructor has nothing to close.
        EXPECT_EQ(block.DetachFile(), lent);
    }
    // Still open: the reader gave it back unclosed.
    EXPECT_EQ(std::fseek(lent, 0, SEEK_SET), 0);
    EXPECT_EQ(std::fread(buf, 1, 5, lent), 5u);
    std::fclose(lent);
}

}  // namespace

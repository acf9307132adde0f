/*
 * Checks the snapshot's name, its BMP bytes, the frames it refuses and its writing. Only the last
 * test touches the disk, in a temporary folder named by process id that it clears before and
 * after. Header fields are read back as little-endian words, and single marked bytes show where
 * the transform put two corners of the frame.
 */
#include "camera/snapshot_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/host/mv_string.h"

namespace camera {
namespace {

// The top byte is made unsigned before its shift, since 0x80 or more shifted by 24 does not fit an
// int; the negative height has such a byte.
uint32_t Read32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// A missing file gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SnapshotFileTest, TheNameIsTheLocalDateAndTimeAcrossMidnightAndYears) {
    // The third member of SYSTEMTIME is the weekday, left 0 here; the day of the month is the
    // fourth.
    const struct {
        SYSTEMTIME time;
        const wchar_t* path;
    } kCases[] = {
        {{2024, 1, 0, 31, 23, 59, 59, 0}, L"D:\\Cam\\20240131_235959.bmp"},
        {{2024, 2, 0, 1, 0, 0, 0, 0}, L"D:\\Cam\\20240201_000000.bmp"},
        {{2024, 2, 0, 29, 23, 59, 59, 0}, L"D:\\Cam\\20240229_235959.bmp"},
        {{2024, 12, 0, 31, 23, 59, 59, 0}, L"D:\\Cam\\20241231_235959.bmp"},
        {{2025, 1, 0, 1, 0, 0, 1, 0}, L"D:\\Cam\\20250101_000001.bmp"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(SnapshotPath(L"D:\\Cam", CMVTime(c.time)), c.path) << Util::Convert::Utf8FromWS(c.path);
}

TEST(SnapshotFileTest, AFrameRotatedOnceIsATopDownBmpOfTheTurnedSize) {
    std::vector<uint8_t> frame(640 * 480 * 4, 0);
    frame[0] = 0xAB;                   // row 0, column 0
    frame[(479 * 640 + 0) * 4] = 0xCD;  // row 479, column 0
    const std::vector<uint8_t> bmp = BuildSnapshotBmp(9, frame.data(), frame.size(), 640, 480, 1, 1);
    ASSERT_EQ(bmp.size(), 1228854u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // The file length is 54 + 480 x 640 x 4 = 1228854. The word at 26 spans two 16-bit fields, 1
    // plane and 32 bits per pixel, hence 0x200001.
    const struct {
        size_t at;
        uint32_t value;
    } kFields[] = {{2, 1228854}, {6, 0},  {10, 54}, {14, 40},     {18, 480}, {22, uint32_t(-640)},
                   {26, 0x200001}, {30, 0}, {34, 1228800}, {38, 0}, {42, 0},  {50, 0}};
    for (const auto& f : kFields) EXPECT_EQ(Read32(bmp, f.at), f.value) << "offset " << f.at;
    // Turned clockwise: the first source row becomes the last column, top to bottom.
    EXPECT_EQ(bmp[54 + (0 * 480 + 479) * 4], 0xAB);
    EXPECT_EQ(bmp[54 + (0 * 480 + 0) * 4], 0xCD);
}

TEST(SnapshotFileTest, OnlyAFrameOfExactlyItsSizeMakesAPicture) {
    // A 2x2 frame needs 16 bytes. The zero sides and 8193x1 come with the length that matches
    // their product, so only the side check can refuse them.
    const struct {
        uint32_t w, h;
        size_t length;
    } kCases[] = {{2, 2, 15}, {2, 2, 17}, {2, 2, 20}, {0, 2, 0}, {2, 0, 0}, {8193, 1, 8193 * 4}};
    for (const auto& c : kCases) {
        // The extra byte keeps data() non-null for length 0, so the null check is not what refuses
        // it.
        const std::vector<uint8_t> pixels(c.length + 1, 7);
        EXPECT_TRUE(BuildSnapshotBmp(1, pixels.data(), c.length, c.w, c.h, 0, 1).empty())
            << c.w << "x" << c.h << " " << c.length;
    }
    const std::vector<uint8_t> edge(8192 * 4, 1);
    EXPECT_EQ(BuildSnapshotBmp(1, edge.data(), edge.size(), 8192, 1, 0, 1).size(), 54u + 8192 * 4);
}

TEST(SnapshotFileTest, WritingMakesOneFolderLevelAndTheLaterSnapshotOfASecondWins) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("nex_snapshot_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    const std::wstring folder = Util::Convert::Utf8ToWS(root.string()) + L"\\IPCAM";
    const std::wstring path = SnapshotPath(folder, CMVTime(1706745599));
    EXPECT_TRUE(WriteSnapshot(path, {1, 2, 3}));
    // Shorter than the first write, so a leftover third byte would show.
    EXPECT_TRUE(WriteSnapshot(path, {4, 5}));
    EXPECT_EQ(ReadFile(root / "IPCAM" / "20240131_235959.bmp"), (std::vector<uint8_t>{4, 5}));

    std::ofstream(root / "plain") << "x";
    const std::wstring underFile = Util::Convert::Utf8ToWS(root.string()) + L"\\plain\\a.bmp";
    EXPECT_FALSE(WriteSnapshot(underFile, {1}));
    EXPECT_FALSE(WriteSnapshot(L"", {1}));
    // Only one level is made: a missing parent of the folder leaves nothing written.
    EXPECT_FALSE(WriteSnapshot(Util::Convert::Utf8ToWS(root.string()) + L"\\a\\b\\c.bmp", {1}));
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace camera

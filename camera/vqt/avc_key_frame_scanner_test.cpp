/*
 * Feeds tag bodies to the scanner and checks its answers, and the kind where a frame is reported.
 * ScanExact gives each body a heap block of its own size. The table test runs short streams,
 * because an answer depends on the tags before it; the others cover very short bodies and a
 * scanner that was aborted.
 */
#include "camera/vqt/avc_key_frame_scanner.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "camera/vqt/testing/flv_builder.h"

namespace vqt {
namespace {

using testing::AvcBody;
using testing::AvcSequenceHeader;
using testing::Bytes;
using testing::operator+;

constexpr int kNone = AvcKeyFrameScanner::kNoFrame;
constexpr int kHeader = AvcKeyFrameScanner::kSequenceHeader;
constexpr int kFrame = AvcKeyFrameScanner::kFrame;

// One body and what the scanner should answer to it.
struct Scan {
    Bytes body;
    int answer;
    uint32_t kind = 0;  // read when the answer is kFrame
};

// Scans a body from a heap block of its exact size, so a read past it trips the sanitizer.
int ScanExact(AvcKeyFrameScanner& scanner, const Bytes& body, uint32_t& kind) {
    auto block = std::make_unique<uint8_t[]>(body.size());
    std::copy(body.begin(), body.end(), block.get());
    // Cleared before each scan, as the scanner's contract asks; it may report kFrame without
    // writing kind.
    kind = 0;
    return scanner.ScanVideoTag(block.get(), body.size(), kind);
}

// The low five bits of the first byte are the unit type: 0x65 gives 5 (IDR slice), 0x41 gives 1
// (other slice), 0x06 gives 6, 0x67 gives 7 and 0x68 gives 8.
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00};
const Bytes kSlice = {0x41, 0x9a};
const Bytes kSei = {0x06, 0x05, 0x01};
const Bytes kSps = {0x67, 0x64, 0x00, 0x1f};
const Bytes kPps = {0x68, 0xee};

// Each case scans its bodies in order on one scanner, which keeps what it has seen.
TEST(AvcKeyFrameScannerTest, ClassifiesVideoTags) {
    // The lone slice before a key frame fails on its second byte: 0x9a is taken as a header of
    // type 26, and the four bytes before it, 00 00 02 41, as a length of 577 with one byte left.
    // In the third oversized body the IDR unit passes, an empty unit moves the walk on by four,
    // and the length 0x7fffffff then exceeds the one byte left. The 1024-byte parameter set is a
    // frame of kind 0 only because no key frame was seen and kind stays untouched.
    const struct Case {
        const char* name;
        std::vector<Scan> scans;
    } cases[] = {
        {"bodies below 4 bytes, other codecs and packet types report nothing",
         {{{0x17, 1, 0}, kNone}, {{0x12, 1, 0, 0, 0, 0, 0, 0, 2, 0x65, 0}, kNone}, {{0x17, 2, 0, 0, 0}, kNone}}},
        {"a sequence header is not a frame", {{AvcSequenceHeader(), kHeader}}},
        {"length mode: an IDR slice is a key frame, a later slice another frame",
         {{AvcBody(1, {kSps, kPps, kIdr}), kFrame, 0}, {AvcBody(2, {kSlice}), kFrame, 1}}},
        {"length mode: an SEI counts as a key frame", {{AvcBody(1, {kSei}), kFrame, 0}}},
        {"length mode: a slice before any key frame is stepped over byte by byte and not reported",
         {{AvcBody(2, {kSlice}), kNone}, {AvcBody(1, {kIdr}), kFrame, 0}}},
        {"start-code mode: the frame type decides, an inter frame before a key frame is dropped",
         {{AvcBody(2, {Bytes{0, 0, 0, 1, 0x41}}), kNone},
          {AvcBody(1, {Bytes{0, 0, 1, 0x65, 0}}), kFrame, 0},
          {AvcBody(2, {Bytes{0, 0, 0, 1, 0x41}}), kFrame, 1}}},
        {"an SPS holding a start code followed by an IDR header is a key frame",
         {{AvcBody(2, {Bytes{0x67, 0x64, 0, 0, 1, 0x65, 0x88}}), kFrame, 0}}},
        {"a parameter set over 1024 bytes without a start code ends the scan",
         {{AvcBody(1, {Bytes(1025, 0x67)}), kNone}, {AvcBody(1, {Bytes(1024, 0x67)}), kFrame, 0}}},
        {"a unit longer than what remains reports nothing",
         {{AvcBody(1, {kIdr}) + Bytes{0, 0, 0, 9, 0x41}, kNone},
          {Bytes{0x17, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0x65, 0}, kNone},
          {Bytes{0x27, 1, 0, 0, 0, 0, 0, 0, 1, 0x65, 0, 0, 0, 0, 0x7f, 0xff, 0xff, 0xff, 0x41}, kNone}}},
        {"the length size follows the configuration record",
         {{AvcSequenceHeader(2), kHeader}, {AvcBody(1, {kSps, kIdr}, 2), kFrame, 0},
          {AvcBody(2, {kSlice, kSlice}, 2), kFrame, 1}}},
        {"a length size of 1 still walks forward", {{AvcSequenceHeader(1), kHeader}, {AvcBody(1, {Bytes{}, kIdr}, 1), kFrame, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scanner for each case, so no key frame or length size leaks in from the case
        // before.
        AvcKeyFrameScanner scanner;
        for (size_t i = 0; i < c.scans.size(); ++i) {
            SCOPED_TRACE(i);
            uint32_t kind = 0;
            ASSERT_EQ(ScanExact(scanner, c.scans[i].body, kind), c.scans[i].answer);
            // With another answer kind may still have been written, as when an IDR unit comes
            // before a broken one, so it is not compared.
            if (c.scans[i].answer == kFrame) {
                EXPECT_EQ(kind, c.scans[i].kind);
            }
        }
    }
}

// A NAL-unit body of 6 to 12 bytes holds too little for the first unit's header and a start code
// behind it; each length, each filling, before and after a key frame, stays within the body.
TEST(AvcKeyFrameScannerTest, ShortBodiesAreReadWithinTheirEnd) {
    // With the initial length size of 4, bodies up to 9 bytes stop at the header check, as 9 - 2 =
    // 7 is no more than 3 + 4. From 10 bytes on the units are read.
    for (size_t length = 6; length <= 12; ++length) {
        for (const uint8_t fill : {0x00, 0x01, 0x65, 0xff}) {
            for (const bool keySeen : {false, true}) {
                SCOPED_TRACE(::testing::Message() << length << " " << int(fill) << " " << keySeen);
                AvcKeyFrameScanner scanner;
                uint32_t kind = 0;
                if (keySeen) {
                    ASSERT_EQ(ScanExact(scanner, AvcBody(1, {kIdr}), kind), kFrame);
                }
                Bytes body(length, fill);
                // Frame type 2 with codec 7, then packet type 1: without these two bytes most
                // fillings would be turned away before any unit is looked at.
                body[0] = 0x27;
                body[1] = 1;
                const int answer = ScanExact(scanner, body, kind);
                // Either answer will do, since the point is the reads; packet type 1 rules out a
                // sequence header.
                EXPECT_TRUE(answer == kNone || answer == kFrame);
            }
        }
    }
}

TEST(AvcKeyFrameScannerTest, AbortEndsEveryScan) {
    AvcKeyFrameScanner scanner;
    scanner.Abort();
    uint32_t kind = 0;
    // The same units give a key frame in the table test, so the answer here comes from Abort.
    EXPECT_EQ(ScanExact(scanner, AvcBody(1, {kSps, kPps, kIdr}), kind), kNone);
}

}  // namespace
}  // namespace vqt

/*
 * Runs the FLV reader on files built in memory and checks what reaches a recording link. Most of
 * the checks use an unpaced reader, so they need no real frame intervals; the last test uses a
 * paced one to catch it between batches. The reader works on its own thread, so a test first waits
 * on the link's counters, then calls Stop, and only then compares final counts and figures.
 */
#include "camera/vqt/flv_read_thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "camera/vqt/testing/flv_builder.h"
#include "camera/vqt/testing/recording_flow_link.h"

namespace vqt {
namespace {

using testing::AacBody;
using testing::AvcBody;
using testing::AvcSequenceHeader;
using testing::Bytes;
using testing::FlvHeader;
using testing::FlvTag;
using testing::MetadataBody;
using testing::RecordingFlowLink;
using testing::operator+;

Bytes Meta(double frameRate) {
    return FlvTag(18, 0, MetadataBody({{"width", 1280}, {"height", 720}, {"framerate", frameRate},
                                       {"audiosamplerate", 44100}}));
}
Bytes NoRateMeta() { return FlvTag(18, 0, MetadataBody({{"width", 1280}, {"height", 720}})); }

// The media of the sample: the sequence header, a key frame, two others, audio between.
struct Tag {
    uint8_t type;
    uint32_t timestamp;
    Bytes body;
    // The key flag expected on the replayed frame, 1 only for the real key frame and not for the
    // sequence header.
    uint32_t key;
};
// The reader cuts this into four batches: the sequence header alone, then three of one audio and
// one video tag. It ends on a video tag at 80, the value from which the next pass's time stamps
// continue.
std::vector<Tag> Media() {
    return {{9, 0, AvcSequenceHeader(), 0},         {8, 0, AacBody(), 0},
            {9, 0, AvcBody(1, {{0x65, 0x88, 0x84, 0x21}}), 1}, {8, 23, AacBody(), 0},
            {9, 40, AvcBody(2, {{0x41, 0x9a, 0x02}}), 0},      {8, 46, AacBody(), 0},
            {9, 80, AvcBody(2, {{0x41, 0x9a, 0x04}}), 0}};
}
Bytes Tags(const std::vector<Tag>& tags) {
    Bytes out;
    for (const Tag& t : tags) out = out + FlvTag(t.type, t.timestamp, t.body);
    return out;
}
Bytes Sample(double frameRate = 25) { return FlvHeader() + Meta(frameRate) + Tags(Media()); }
// Holds for a sample of any frame rate, since AMF0 stores each number in eight bytes whatever its
// value.
size_t MediaStart() { return FlvHeader().size() + Meta(25).size(); }

struct Reader {
    std::shared_ptr<RecordingFlowLink> link;
    std::shared_ptr<FlvReadThread> thread = std::make_shared<FlvReadThread>(VideoTestLimits{}, false);

    // Start copies the bytes, so the file passed in need not outlive this constructor.
    explicit Reader(const Bytes& file, size_t keep = 100000) : link(std::make_shared<RecordingFlowLink>(keep)) {
        EXPECT_TRUE(thread->Start(VideoTestParam{}, file.data(), file.size(), link));
    }
    VideoTestResult Result() {
        VideoTestResult r;
        thread->GetResult(r);
        return r;
    }
};

// Every way a file can fail, each ending by itself with its code; the failures found before the
// replay only stop the session, the ones in a batch also end the input.
TEST(FlvReadThreadTest, BadFilesEndWithTheirCode) {
    const Bytes sample = Sample();
    const size_t media = MediaStart();
    // Offset of the key frame's tag. A cut 5 bytes further falls inside its 11-byte head, and one
    // 14 bytes further leaves 3 bytes of its body. The sequence header before it is whole, so both
    // files pass the search for a video tag and fail only in the second batch.
    const size_t keyFrame = media + FlvTag(9, 0, AvcSequenceHeader()).size() + FlvTag(8, 0, AacBody()).size();
    const struct Case {
        const char* name;
        Bytes file;
        int32_t code;
        bool inBatch;
    } cases[] = {
        {"no framerate", FlvHeader() + NoRateMeta() + Tags(Media()), 153, false},
        {"framerate 0", Sample(0), 153, false},
        {"framerate NaN", Sample(std::numeric_limits<double>::quiet_NaN()), 153, false},
        {"framerate 1e12", Sample(1e12), 153, false},
        {"framerate above the setting", Sample(241), 153, false},
        {"audio only", FlvHeader() + Meta(25) + FlvTag(8, 0, AacBody()) + FlvTag(8, 23, AacBody()), 155, false},
        {"only the script tag", FlvHeader() + Meta(25), 155, false},
        {"shorter than 13 bytes", Bytes(sample.begin(), sample.begin() + 12), 155, false},
        {"cut in the first tag header", Bytes(sample.begin(), sample.begin() + 18), 155, false},
        {"not a script tag first", FlvHeader() + Tags(Media()), 155, false},
        {"cut in the script tag", Bytes(sample.begin(), sample.begin() + media - 20), 153, false},
        {"cut at a tag boundary before the first video tag",
         FlvHeader() + Meta(25) + FlvTag(8, 0, AacBody()), 155, false},
        {"cut in a tag header", Bytes(sample.begin(), sample.begin() + keyFrame + 5), 155, true},
        {"cut in a body", Bytes(sample.begin(), sample.begin() + keyFrame + 14), 155, true},
        {"cut in the last previous-tag size", Bytes(sample.begin(), sample.end() - 2), 155, true},
        {"a tag of another type", FlvHeader() + Meta(25) + Tags(Media()) + FlvTag(7, 90, {1, 2}), 155, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader(c.file);
        // inBatch counts as 0 or 1 here. A failed batch posts the stop before the end of input, so
        // waiting for the stop alone could look too early.
        ASSERT_TRUE(reader.link->WaitFor([&] { return reader.link->stops > 0 && reader.link->readEnds >= c.inBatch; }));
        // Waiting for the thread's end also makes the counts below final, so a second stop or a
        // stray end of input would show.
        EXPECT_TRUE(reader.thread->Stop(5000));  // it has ended by itself: nothing to wait for
        EXPECT_EQ(reader.Result().nResult, c.code);
        auto lock = reader.link->Locked();
        EXPECT_EQ(reader.link->stops, 1);
        EXPECT_EQ(reader.link->readEnds, c.inBatch ? 1 : 0);
        // Failures in a batch are left out because whole batches may precede them: the one with
        // the sequence header goes out before the cut key frame is reached.
        if (!c.inBatch) {
            EXPECT_EQ(reader.link->batches, 0u);
        }
    }
}

// The frames are the file's tags with their key flags; the replay starts again at the first media
// tag with its time stamps one frame interval after the last tag; the figures come from the metadata.
TEST(FlvReadThreadTest, ReplaysTheFileWithContinuingTimeStamps) {
    const std::vector<Tag> media = Media();
    Reader reader(Sample(), 3 * media.size());
    // The unpaced reader keeps looping during this wait, so the equality relies on the link
    // keeping no more than the 21 frames it was given as its limit.
    ASSERT_TRUE(reader.link->WaitFor([&] { return reader.link->frames.size() == 3 * media.size(); }));
    EXPECT_TRUE(reader.thread->Stop(5000));
    EXPECT_FALSE(reader.thread->IsRunning());
    auto lock = reader.link->Locked();
    uint32_t offset = 0;
    for (size_t i = 0; i < reader.link->frames.size(); ++i) {
        const Tag& tag = media[i % media.size()];
        // The last tag's time stamp plus 1000 / 25. Frames 7 to 13 are expected 120 later than in
        // the file, and frames 14 to 20 are 240 later.
        if (i > 0 && i % media.size() == 0) offset += 80 + 40;
        const UploadFrame& f = reader.link->frames[i];
        EXPECT_EQ(f.type, tag.type) << i;
        EXPECT_EQ(f.timestamp, tag.timestamp + offset) << i;
        EXPECT_EQ(f.key, tag.key) << i;
        EXPECT_EQ(f.data, tag.body) << i;
    }
    lock.unlock();
    const VideoTestResult r = reader.Result();
    // Being stopped from outside is not a failure, so the code stays 0.
    EXPECT_EQ(r.nResult, 0);
    EXPECT_EQ(r.dwFrameRate, 25u);
    // 1280 * 65536 + 720, the width in the upper half and the height in the lower.
    EXPECT_EQ(r.dwVideoResolution, 83886800u);
    EXPECT_EQ(r.dwAudioSampleRate, 44100u);
}

// A paced reader stopped while it waits for its next batch ends within the stop's wait.
TEST(FlvReadThreadTest, StopEndsAPacedReader) {
    // One frame a second puts 1000 ms between batches, so after the first batch the reader is most
    // likely waiting when Stop is called.
    const Bytes file = Sample(1);
    auto link = std::make_shared<RecordingFlowLink>();
    auto thread = std::make_shared<FlvReadThread>(VideoTestLimits{}, true);
    ASSERT_TRUE(thread->Start(VideoTestParam{}, file.data(), file.size(), link));
    ASSERT_TRUE(link->WaitFor([&] { return link->batches > 0; }));
    EXPECT_TRUE(thread->Stop(5000));
    EXPECT_FALSE(thread->IsRunning());
    auto lock = link->Locked();
    // A requested stop reports the end of the input but does not ask the session to stop, which is
    // kept for failures.
    EXPECT_EQ(link->readEnds, 1);
    EXPECT_EQ(link->stops, 0);
}

}  // namespace
}  // namespace vqt

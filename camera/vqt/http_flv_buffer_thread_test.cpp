#include "camera/vqt/http_flv_buffer_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "camera/vqt/testing/flv_builder.h"
#include "camera/vqt/testing/recording_probe_events.h"
#include "platform/base/log.h"

namespace vqt {
namespace {

using testing::AacBody;
using testing::AvcBody;
using testing::AvcSequenceHeader;
using testing::Bytes;
using testing::operator+;
using testing::FlvHeader;
using testing::FlvTag;
using testing::RecordedFrame;

const Bytes kIdrTag = FlvTag(9, 40, AvcBody(1, {{0x65, 0x88, 0x84}}));
const Bytes kSliceTag = FlvTag(9, 80, AvcBody(2, {{0x41, 0x9a}}));
const Bytes kAacTag = FlvTag(8, 60, AacBody());

struct Fixture {
    std::shared_ptr<testing::RecordingProbeEvents> events = std::make_shared<testing::RecordingProbeEvents>();
    std::shared_ptr<HttpFlvBufferThread> buffer = std::make_shared<HttpFlvBufferThread>(events);
    void Drain() {
        while (buffer->Step()) {
        }
    }
};

// From an "FLV" start the chunks are 13, then 11 for each tag header and the body plus its
// previous-tag size for each body; AppendData answers the size wanted next.
TEST(HttpFlvBufferThreadTest, ChunkSizesFromAnFlvStart) {
    Fixture f;
    const Bytes header = FlvTag(9, 40, AvcBody(1, {{0x65, 0x88, 0x84}}));
    const Bytes tagHeader(header.begin(), header.begin() + 11);
    const Bytes tagRest(header.begin() + 11, header.end());
    const struct {
        Bytes bytes;
        uint32_t answer;
    } appends[] = {{FlvHeader(), 13}, {tagHeader, 11}, {tagRest, static_cast<uint32_t>(tagRest.size())}, {kAacTag, 11}};
    for (const auto& a : appends) {
        EXPECT_EQ(f.buffer->AppendData(a.bytes.data(), a.bytes.size()), a.answer);
        f.Drain();
    }
    EXPECT_EQ(f.events->frames, (std::vector<RecordedFrame>{{0, 40}}));
    EXPECT_EQ(f.events->audioTags, 1u);
}

// A download that begins inside a tag is followed from the first tag whose size, previous-tag size
// and codec agree: never a script tag or an MP3 audio tag, never a tag not yet held whole.
TEST(HttpFlvBufferThreadTest, SynchronisesMidStreamOnAacOrAvcTagsOnly) {
    const Bytes script = FlvTag(18, 0, {2, 0, 4, 't', 'e', 's', 't'});
    const Bytes mp3 = FlvTag(8, 20, {0x2F, 0xff, 0xfb});
    const struct Case {
        const char* name;
        Bytes stream;
        std::vector<RecordedFrame> frames;
        uint32_t audioTags;
    } cases[] = {
        {"inside a tag, then script and MP3 tags", Bytes{0x12, 0x00, 0x41, 0x9a} + script + mp3 + kIdrTag + kAacTag,
         {{0, 40}}, 1},
        {"an AAC tag is a start", Bytes{0x00} + kAacTag + kIdrTag, {{0, 40}}, 1},
        {"no key frame yet: the slice after the start is not reported", kSliceTag + kIdrTag, {{0, 40}}, 0},
        {"a sequence header tag is a start", FlvTag(9, 0, AvcSequenceHeader()) + kIdrTag, {{0, 40}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vx::LogCapture log;
        Fixture f;
        f.buffer->AppendData(c.stream.data(), c.stream.size());
        f.Drain();
        EXPECT_EQ(f.events->frames, c.frames);
        EXPECT_EQ(f.events->audioTags, c.audioTags);
        EXPECT_FALSE(log.Contains("parse data, type[18]", "VQT_Container"));
    }
}

TEST(HttpFlvBufferThreadTest, ACandidateIsTakenOnlyOnceItsBytesArrive) {
    Fixture f;
    const Bytes stream = Bytes{0x55} + kIdrTag;
    f.buffer->AppendData(stream.data(), stream.size() - 1);
    EXPECT_FALSE(f.buffer->Step());
    f.buffer->AppendData(&stream.back(), 1);
    f.Drain();
    EXPECT_EQ(f.events->frames, (std::vector<RecordedFrame>{{0, 40}}));
}

// The buffer moves its unread bytes to the front once fewer than 100 KiB would stay free, and
// grows to what it must hold plus 1 MiB when even that is too small.
TEST(HttpFlvBufferThreadTest, CompactsAndGrows) {
    Fixture f;
    const size_t capacity = HttpFlvBufferThread::kInitialCapacity;
    const Bytes start = FlvHeader() + kIdrTag;
    f.buffer->AppendData(start.data(), start.size());
    f.Drain();
    const Bytes filler(capacity - 102400 - start.size() + 1, 0);
    f.buffer->AppendData(filler.data(), filler.size());
    EXPECT_EQ(f.buffer->Capacity(), capacity);
    EXPECT_EQ(f.buffer->Unread(), filler.size());
    const Bytes big(capacity, 0);
    f.buffer->AppendData(big.data(), big.size());
    EXPECT_EQ(f.buffer->Capacity(), filler.size() + big.size() + 0x100000);
    EXPECT_EQ(f.buffer->Unread(), filler.size() + big.size());
}

TEST(HttpFlvBufferThreadTest, AppendsAfterStopAreDiscarded) {
    Fixture f;
    f.buffer->AskStop();
    const Bytes stream = FlvHeader() + kIdrTag;
    f.buffer->AppendData(stream.data(), stream.size());
    EXPECT_FALSE(f.buffer->Step());
    EXPECT_EQ(f.buffer->Capacity(), 0u);
    EXPECT_EQ(f.buffer->Unread(), 0u);
    EXPECT_TRUE(f.events->frames.empty());
}

// The thread follows appends from another thread and ends when stopped.
TEST(HttpFlvBufferThreadTest, ThreadFollowsAppendsAndStops) {
    Fixture f;
    ASSERT_TRUE(f.buffer->Start());
    std::thread download([&] {
        const Bytes stream = FlvHeader() + FlvTag(9, 0, AvcSequenceHeader()) + kIdrTag + kSliceTag;
        for (const uint8_t byte : stream) f.buffer->AppendData(&byte, 1);
    });
    download.join();
    for (int i = 0; i < 1000; ++i) {
        if (f.events->Locked(), f.events->frames.size() == 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(f.buffer->Stop(5000));
    EXPECT_EQ(f.events->frames, (std::vector<RecordedFrame>{{0, 40}, {1, 80}}));
}

}  // namespace
}  // namespace vqt

/*
 * Fills an upload queue up to or past its limit and checks what is shed when the next audio and
 * video frame come. Each case adds these two singly or as one batch, reads the lost and video
 * counts, and drains the queue last through Shape, because taking the frames empties it.
 */
#include "camera/vqt/upload_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vqt {
namespace {

UploadFrame Frame(uint32_t type, uint32_t key, uint32_t timestamp) {
    UploadFrame f;
    f.type = type;
    f.key = key;
    f.timestamp = timestamp;
    return f;
}

// The queue as a string of its frames: V video, K key, A audio.
std::string Shape(UploadQueue& q) {
    std::string s;
    UploadFrame f;
    while (q.Take(f)) s += f.type == kFlvAudio ? 'A' : f.key ? 'K' : 'V';
    return s;
}

TEST(UploadQueueTest, DropsThroughTheFirstWaitingKeyFrame) {
    // The limit and `lost` count video frames, key frames among them: with "AVAK" in front two
    // audio frames go as well, yet the loss is 2. After "A" and 41 V the cut has to come when the
    // audio frame arrives; at the video frame the new A would be swept away too.
    const struct Case {
        const char* name;
        std::string waiting;  // in arrival order
        bool batch;
        std::string after;  // once an audio frame and a video frame came
        uint32_t lost;
    } cases[] = {
        {"40 waiting: nothing dropped", "A" + std::string(39, 'V') + "K", false, "A" + std::string(39, 'V') + "KAV", 0},
        {"41 waiting, a key frame third", "VVK" + std::string(38, 'V'), false, std::string(38, 'V') + "AV", 3},
        {"41 waiting, audio before the key frame", "AVAK" + std::string(39, 'V'), true, std::string(39, 'V') + "AV", 2},
        {"41 waiting, no key frame: the whole queue", "A" + std::string(41, 'V'), false, "AV", 41},
        {"41 waiting, the last one is the key frame", std::string(40, 'V') + "K", true, "AV", 41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadQueue q;
        q.SetLimit(40);
        for (char k : c.waiting) {
            // Filled as a batch, which drops nothing while the count stays at the limit.
            UploadBatch one;
            one.push_back(Frame(k == 'A' ? kFlvAudio : kFlvVideo, k == 'K', 0));
            q.Add(std::move(one));
        }
        ASSERT_EQ(q.Lost(), 0u);
        if (c.batch) {
            UploadBatch batch;
            batch.push_back(Frame(kFlvAudio, 0, 1));
            batch.push_back(Frame(kFlvVideo, 0, 1));
            q.Add(std::move(batch));
        } else {
            q.Add(Frame(kFlvAudio, 0, 1), true);
            q.Add(Frame(kFlvVideo, 0, 1), true);
        }
        EXPECT_EQ(q.Lost(), c.lost);
        // A key frame counts as video: 39 V, K, A and V give 41.
        const uint32_t videoLeft = static_cast<uint32_t>(std::count(c.after.begin(), c.after.end(), 'V') +
                                                          std::count(c.after.begin(), c.after.end(), 'K'));
        EXPECT_EQ(q.VideoCount(), videoLeft);
        EXPECT_EQ(Shape(q), c.after);
        EXPECT_EQ(q.VideoCount(), 0u);
    }
}

}  // namespace
}  // namespace vqt

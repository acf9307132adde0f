// The upload test's FLV reader: replays the downloaded sample file on a thread of its own at the
// frame rate of its metadata, one batch (audio up to and including one video frame) per frame
// interval, in a loop whose time stamps continue one frame interval after the file's last tag, and
// hands each batch to its link. It refuses a frame rate that is not finite or lies outside 1 to the
// "vqt.max_frame_rate" setting (153), and a file it cannot read or without a video tag after its
// script tag (155), so a batch always finds its video frame; every round of a batch checks the stop
// flag, and a batch that would pass the loop position twice ends with 155.
//
// Threading: Start, Stop and GetResult on the main thread; the thread holds the reader and its link
// until it ends, then drops the link. `paced` false reads batch after batch without waiting (for the
// fuzz target).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "camera/vqt/probe_thread.h"
#include "camera/vqt/upload_frame.h"
#include "camera/vqt/video_test_checks.h"
#include "camera/vqt/video_test_param.h"
#include "camera/vqt/video_test_result.h"

namespace vqt {

inline constexpr int32_t kResultFrameRate = 153;
inline constexpr int32_t kResultFlvData = 155;

class FlvReadThread final : public ProbeThread, public std::enable_shared_from_this<FlvReadThread> {
public:
    explicit FlvReadThread(VideoTestLimits limits = VideoTestLimits::FromSettings(), bool paced = true);

    // Copies the parameters and the file, and starts the thread; false when it already runs.
    bool Start(const VideoTestParam& param, const uint8_t* data, size_t length, std::shared_ptr<FlowTestLink> sink);
    // Asks the thread to end and waits at most `ms`; true when it has ended.
    bool Stop(uint32_t ms);
    bool IsRunning() { return IsThreadRunning(); }
    // The result code (while `record`'s is 0), resolution, sample rate and frame rate.
    void GetResult(VideoTestResult& record);

private:
    void Run() override;
    // False (with the code set) when the script tag cannot be read or gives no usable frame rate.
    bool ReadMetadata();
    bool HasVideoTag(size_t from) const;
    void ReadBatch();
    // Sets the code; logs `log` when there is one.
    void Fail(int32_t code, const wchar_t* log);
    bool Fits(size_t n) const { return m_pos + n < m_file.size(); }

    const VideoTestLimits m_limits;
    const bool m_paced;
    std::shared_ptr<FlowTestLink> m_sink;  // the thread's only
    std::vector<uint8_t> m_file;           // the thread's only once started
    size_t m_pos = 0;
    size_t m_loopPos = 0;
    bool m_end = false;
    uint32_t m_loopOffset = 0;
    uint32_t m_lastRaw = 0;

    std::mutex m_lock;  // the figures GetResult reads
    int32_t m_result = 0;
    uint32_t m_frameRate = 0;
    uint32_t m_resolution = 0;
    uint32_t m_sampleRate = 0;
};

}  // namespace vqt

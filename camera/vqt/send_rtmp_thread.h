// The upload test's RTMP sender: publishes the frames it is given to "str_flow_upload_url" with
// librtmp on a thread of its own, through a queue bounded at "uint32_framebuf_size" video frames
// (upload_queue.h).
// It times the connection (rtmp_timed_connect.h), counts the video frames and bytes and the audio
// bytes sent, stops before the frame that reaches "uint32_max_upload_len", and tells its link when
// the first frame is taken and when it ends. A frame of any size up to an FLV tag's is sent whole.
//
// Threading: the queue and the figures are under one lock; AddFrame(s) come from the reader's
// thread, the getters and Stop from the main thread and the heartbeat worker. The thread holds the
// sender and its link until it ends, then drops the link; librtmp's writes end within the
// session's 5 s time-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "camera/vqt/heart_beat_worker.h"
#include "camera/vqt/probe_thread.h"
#include "camera/vqt/rtmp_timed_connect.h"
#include "camera/vqt/upload_frame.h"
#include "camera/vqt/upload_queue.h"
#include "camera/vqt/video_test_checks.h"
#include "camera/vqt/video_test_param.h"
#include "camera/vqt/video_test_result.h"

struct RTMP;

namespace vqt {

inline constexpr int32_t kResultSendType = 155;
inline constexpr int32_t kResultSendPacket = 156;
inline constexpr int32_t kResultDisconnected = 157;
inline constexpr int32_t kResultSetupUrl = 158;
inline constexpr int32_t kResultConnect = 159;
inline constexpr int32_t kResultStreamConnect = 116;

class CSendRtmpThread final : public ProbeThread,
                              public FrameTimeSource,
                              public std::enable_shared_from_this<CSendRtmpThread> {
public:
    explicit CSendRtmpThread(VideoTestLimits limits = VideoTestLimits::FromSettings());

    // Copies the parameters, clears the figures and the queue and starts the thread; false when it
    // already runs.
    bool Start(const VideoTestParam& param, std::shared_ptr<FlowTestLink> owner);
    void AddFrame(UploadFrame frame);
    void AddFrames(UploadBatch batch);
    void SetInputEnd();
    uint32_t GetFrameTime() override;
    // 0 before the first frame was taken.
    uint32_t GetUploadStartTime();
    // -1 before the first frame was taken.
    int32_t GetQueuedVideoCount();
    // Empties the queue, asks the thread to end and waits at most `ms`; true when it has ended.
    bool Stop(uint32_t ms);
    bool IsRunning() { return IsThreadRunning(); }
    void GetResult(VideoTestResult& record);

private:
    void Run() override;
    void Publish(RTMP* r);
    void SetResult(int32_t code);

    const VideoTestLimits m_limits;
    VideoTestParam m_param;                 // set before the thread starts
    std::shared_ptr<FlowTestLink> m_owner;  // the thread's only once started
    std::atomic<bool> m_stop{false};

    std::mutex m_lock;
    UploadQueue m_queue;
    bool m_inputEnd = false;
    bool m_started = false;
    uint32_t m_uploadStart = 0;
    uint32_t m_frameTime = 0;
    uint32_t m_startTime = 0;
    RtmpConnectStages m_stages;
    uint32_t m_streamConnectTime = 0;
    uint32_t m_framesSent = 0;
    uint32_t m_videoBytes = 0;
    uint64_t m_audioBytes = 0;
    uint32_t m_duration = 0;
    int32_t m_result = 0;
};

}  // namespace vqt

/*
 * Writes pushed video and audio into an MP4 file on a worker thread. Open sets the frame size and
 * the working path, StartThread starts the worker, and the pushes queue copies that it passes to
 * the muxer in batches. Close hands over the final name, asks the worker to end and waits for it;
 * the worker flushes the rest, closes the muxer and renames or removes the file. Both sides own
 * the shared State, so it stays valid for a worker that outlasts the wait.
 */
#include "camera/mp4_recorder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "modules/vantro/mp4_muxer_interface.h"
#include "platform/base/log.h"
#include "platform/host/host_files.h"
#include "platform/host/mv_time.h"
#include "platform/host/safe_load_library.h"
#include "plugin/host_context.h"
#include "plugin/plugin_helpers.h"

namespace camera {
namespace {

using plugin::MVBufferPtr;

constexpr const char* kTag = "Mp4Recorder";
constexpr size_t kBatchFrames = 5;

std::string RealPath(const std::wstring& path) {
    return Util::Convert::Utf8FromWS(FS::ConvertToPureFile(path));
}

// The folder and a name joined with the folder's own separator.
std::wstring InFolder(const std::wstring& folder, const std::wstring& name) {
    // A folder with "/" and no "\" is joined with "/", any other with "\": "C:/rec" and "a.mp4"
    // give "C:/rec/a.mp4". A separator already at the end is not doubled, and an empty folder
    // gives the bare name.
    const wchar_t separator =
        folder.find(L'\\') == std::wstring::npos && folder.find(L'/') != std::wstring::npos ? L'/' : L'\\';
    std::wstring path = folder;
    if (!path.empty() && path.back() != separator) path += separator;
    return path + name;
}

}  // namespace

// Shared by the recorder and its worker. The working path and the frame size have no lock, so Open
// must come before StartThread. Where two locks are held together, videoLock is taken first; keep
// that order, or two threads can block each other.
struct Mp4Recorder::State {
    struct VideoFrame {
        MVBufferPtr buffer;
        uint8_t byKey = 0;
    };

    std::wstring strWorkingPath;
    uint32_t dwWidth = 0;
    uint32_t dwHeight = 0;

    std::mutex videoLock;
    std::vector<VideoFrame> video;  // under videoLock
    bool bVideoStarted = false;     // under videoLock

    std::mutex audioLock;
    std::vector<MVBufferPtr> audio;       // under audioLock
    uint32_t dwAudioType = kNoAudioType;  // under audioLock

    // The frame event (auto-reset), the exit event (stays set once asked) and the end of the worker.
    std::mutex eventLock;
    std::condition_variable wake;
    bool bFrameSignalled = false;
    bool bExitAsked = false;
    bool bDone = false;
    std::wstring strFinalPath;  // under eventLock; the worker renames the file to it

    bool bFormatGiven = false;  // the worker's own

    // Non-zero once the worker is told to stop or has ended: pushes are dropped.
    std::atomic<uint32_t> dwThreadState{0};

    // The flag stays set until the worker clears it, so a signal given during a flush is not lost.
    void SignalFrame() {
        std::lock_guard hold(eventLock);
        bFrameSignalled = true;
        wake.notify_all();
    }
};

Mp4Recorder::Mp4Recorder() : m_state(std::make_shared<State>()) {}

// Without a Close there is no final name, so a recording that has video stays under its working
// name.
Mp4Recorder::~Mp4Recorder() { StopThread(); }

std::wstring Mp4Recorder::TimeName(uint64_t time) {
    SYSTEMTIME t{};
    CMVTime(static_cast<int64_t>(time)).GetAsSystemTime(t);
    wchar_t name[32];
    // Even with five digits in each of the six fields, the 31 characters and the terminator just
    // fit into 32.
    std::swprintf(name, 32, L"%04u%02u%02u_%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return name;
}

HRESULT Mp4Recorder::Open(const wchar_t* folder, uint64_t startTime, uint32_t width, uint32_t height) {
    m_strFolder = folder ? folder : L"";
    std::error_code ec;
    std::filesystem::create_directories(RealPath(m_strFolder), ec);
    m_u64StartTime = startTime;
    m_state->dwWidth = width;
    m_state->dwHeight = height;
    m_state->strWorkingPath = InFolder(m_strFolder, TimeName(startTime) + L".mp4");
    return S_OK;
}

bool Mp4Recorder::StartThread() {
    if (m_bStarted) return false;
    m_bStarted = true;
    // Detached, so a slow muxer holds up the caller for no longer than the wait in StopThread. The
    // thread gets its own shared pointer to the state.
    std::thread(&Mp4Recorder::Run, m_state).detach();
    return true;
}

void Mp4Recorder::PushVideo(const uint8_t* data, uint32_t len, uint32_t, uint32_t key, uint32_t stream,
                            uint32_t) {
    if (m_state->dwThreadState.load() != 0 || !data || len == 0) return;
    size_t waiting = 0;
    {
        std::lock_guard hold(m_state->videoLock);
        // A `key` of 0 marks a key frame, the reverse of byKey. Frames ahead of the first key
        // frame of stream 0 are dropped, because decoding cannot start without one; after it,
        // frames of other streams are queued too.
        if (key == 0 && stream == 0) m_state->bVideoStarted = true;
        if (!m_state->bVideoStarted) return;
        State::VideoFrame frame;
        frame.buffer.Write(data, len);
        frame.byKey = key == 0 ? 1 : 0;
        m_state->video.push_back(std::move(frame));
        waiting = m_state->video.size();
    }
    // With a batch of 5, the sixth waiting frame is the first to wake the worker. The signal is
    // given after videoLock is released.
    if (waiting > kBatchFrames) m_state->SignalFrame();
}

void Mp4Recorder::PushAudio(const uint8_t* data, uint16_t len, uint32_t type) {
    if (m_state->dwThreadState.load() != 0 || !data || len == 0) return;
    MVBufferPtr buffer;
    buffer.Write(data, len);
    std::lock_guard hold(m_state->audioLock);
    // Audio is queued even before video has started and does not wake the worker; it goes out with
    // the next flush. The latest type replaces the earlier one.
    m_state->dwAudioType = type;
    m_state->audio.push_back(std::move(buffer));
}

CMVStringW Mp4Recorder::Close(uint64_t endTime) {
    m_state->SignalFrame();
    bool recorded = false;
    {
        std::lock_guard hold(m_state->videoLock);
        recorded = m_state->bVideoStarted;
    }
    std::wstring finalPath;
    if (recorded) {
        finalPath = InFolder(m_strFolder, TimeName(m_u64StartTime) + L"-" + TimeName(endTime) + L".mp4");
        // The name must be in place before StopThread, because the worker reads it once, after it
        // has left its loop.
        std::lock_guard hold(m_state->eventLock);
        m_state->strFinalPath = finalPath;
    }
    StopThread();
    std::error_code ec;
    bool done = false;
    {
        std::lock_guard hold(m_state->eventLock);
        done = m_state->bDone;
    }
    // The file is looked for only once the worker has ended, since until then the rename may still
    // be under way. A muxer that failed to open or close also ends here, as no file gets the final
    // name.
    if (!recorded || !done || !std::filesystem::is_regular_file(RealPath(finalPath), ec)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "no recording under \"%ls\" (%s)", finalPath.c_str(),
                 !recorded ? "no key frame"
                 : !done   ? "the writer has not ended"
                           : "the file is not there");
        return CMVStringW();
    }
    return CMVStringW(finalPath);
}

void Mp4Recorder::StopThread() {
    State& state = *m_state;
    std::unique_lock hold(state.eventLock);
    // Set before the exit is asked for, so that new pushes are dropped while the worker drains the
    // queues.
    state.dwThreadState = 1;
    state.bExitAsked = true;
    state.wake.notify_all();
    // With no worker there is nobody to set bDone, so it is set here and nothing is waited for.
    if (!m_bStarted) {
        state.bDone = true;
        return;
    }
    // The wait gives up eventLock, which the worker needs to see the exit and to set bDone. If the
    // worker has already ended, it returns at once.
    if (!state.wake.wait_for(hold, std::chrono::milliseconds(kStopWaitMs), [&] { return state.bDone; }))
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "the writer of \"%ls\" did not end within %u ms",
                 state.strWorkingPath.c_str(), kStopWaitMs);
}

// Runs on the worker. The queues are swapped out under the locks and written after their release,
// so a slow muxer does not hold up the threads that push.
void Mp4Recorder::Flush(State& state, vantro::IMp4Muxer* muxer) {
    std::vector<State::VideoFrame> video;
    std::vector<MVBufferPtr> audio;
    uint32_t audioType = kNoAudioType;
    {
        // Whole queues move out under the locks, in the order video, then audio.
        std::lock_guard holdVideo(state.videoLock);
        video.swap(state.video);
        std::lock_guard holdAudio(state.audioLock);
        audio.swap(state.audio);
        audioType = state.dwAudioType;
    }
    // The muxer takes one format, before its header; the pushes only keep the type.
    if (audioType != kNoAudioType && !state.bFormatGiven) {
        muxer->SetAudioFormat(audioType);
        state.bFormatGiven = true;
    }
    // The third argument tells video (1) from audio (0). Within a batch, the video goes before the
    // audio.
    for (const State::VideoFrame& frame : video)
        muxer->WriteSample(frame.buffer.GetData(), frame.buffer.GetSize(), 1, frame.byKey);
    for (const MVBufferPtr& buffer : audio) muxer->WriteSample(buffer.GetData(), buffer.GetSize(), 0, 0);
}

void Mp4Recorder::Run(std::shared_ptr<State> shared) {
    State& state = *shared;
    const std::wstring libraryPath =
        FS::ConvertToPureFile(plugin::GetPluginRootPath().str() + L"bin\\Vantro.dll");
    HMODULE library = Util::Sys::SafeLoadLibrary(libraryPath.c_str());
    auto create = reinterpret_cast<vantro::CreateInstanceFn>(GetProcAddress(library, "CreateInstance"));
    auto destroy = reinterpret_cast<vantro::DestroyInstanceFn>(GetProcAddress(library, "DestroyInstance"));
    // Both functions must be found before an instance is made, or there would be no way to destroy
    // it.
    vantro::IMp4Muxer* muxer = create && destroy ? create() : nullptr;
    bool ok = muxer &&
              muxer->Open(FS::ConvertToPureFile(state.strWorkingPath).c_str(), state.dwWidth, state.dwHeight);
    if (!ok) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "no muxer for \"%ls\": nothing is recorded",
                 state.strWorkingPath.c_str());
        // Nobody will drain the queues now, so pushes must be dropped or they would pile up. The
        // code still runs on to set bDone, which Close waits for.
        state.dwThreadState = 1;
    }
    while (ok) {
        {
            std::unique_lock hold(state.eventLock);
            state.wake.wait(hold, [&] { return state.bFrameSignalled || state.bExitAsked; });
            if (state.bExitAsked) break;
            // Cleared before the flush, so that frames arriving during it can signal again.
            state.bFrameSignalled = false;
        }
        Flush(state, muxer);
    }
    bool videoStarted = false;
    std::wstring finalPath;
    if (ok) {
        // Takes what never reached a batch: three waiting frames, for example, gave no signal of
        // their own.
        Flush(state, muxer);
        const bool closed = muxer->Close();
        std::lock_guard holdVideo(state.videoLock);
        // A failed close is treated as no video: the working file is removed below, and the
        // cleared name prevents a rename.
        if (!closed) state.bVideoStarted = false;
        videoStarted = state.bVideoStarted;
        std::lock_guard hold(state.eventLock);
        if (!closed) state.strFinalPath.clear();
        finalPath = state.strFinalPath;
    }
    // The muxer's code lives in the library, so the instance goes before the library is freed.
    if (muxer) destroy(muxer);
    if (library) FreeLibrary(library);
    if (ok) {
        const std::string working = RealPath(state.strWorkingPath);
        if (!videoStarted) std::remove(working.c_str());
        if (!finalPath.empty() && std::rename(working.c_str(), RealPath(finalPath).c_str()) != 0)
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "cannot rename \"%s\"", working.c_str());
    }
    std::lock_guard hold(state.eventLock);
    // Comes after the rename, because Close takes bDone as leave to look for the final file.
    state.bDone = true;
    state.wake.notify_all();
}

}  // namespace camera

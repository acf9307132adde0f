// CNEXAudioBubble: the content of voice messages — the clip's length, a red point on the bubble
// until the clip was first played (the played state lives in the voice status store), and a play
// button. A click plays or stops the clip through the AMR file player, with an animation that runs
// for the player's length plus one second, counted in 100 ms steps on host timer 1; a click on a
// clip that is not on disk asks the page to download it again. Host main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "devicewnd/amr_file_player.h"
#include "devicewnd/bubble_content.h"
#include "plugin/event_delegate.h"
#include "plugin/event_interfaces.h"

namespace devicewnd {

// Counts 100 ms steps of the host's tick count from Start, in unsigned 32-bit arithmetic, so a
// wrap of the tick count does not end a span early. Plain value.
struct TickInterval {
    void Start(uint32_t steps);
    // True when the step count moved since the last call.
    bool StepChanged();
    bool IsDue() const { return dwStep >= dwInterval; }

    uint32_t dwStart = 0;
    uint32_t dwInterval = 0;
    uint32_t dwStep = 0;
};

class CNEXAudioBubble final : public BubbleContentBase {
public:
    static constexpr uint32_t kAnimationTimer = 1;

    CNEXAudioBubble();
    ~CNEXAudioBubble() override;

    HRESULT Create(IMVData* msg, IRDElement* parent, CNEXMsgBubble* bubble, CComPtr<IRDElement>& root) override;
    // Voice bubbles offer no menu.
    bool FillMenu(bool, CComPtr<IRDMenu>&) override { return true; }
    void OnOperateResult(IMVData* result, bool isCover) override;
    void OnDownloadStart() override;
    void OnClick() override;

    // The length text: seconds, or minutes and seconds above one minute; 0 counts as 1.
    static std::wstring FormatDuration(uint32_t seconds);

private:
    bool ClipExists() const;
    // Makes the player when there is none and opens the clip; a clip it cannot open leaves none.
    void OpenPlayer();
    void Play();
    void Stop();
    HRESULT OnTimer(uint32_t id);

    CComPtr<IRDElement> m_root, m_time, m_btnPlay, m_imagePlay;
    uint64_t m_u64MsgId = 0;
    uint32_t m_dwDuration = 0;
    std::wstring m_strPath;
    CComPtr<IAmrFilePlayer> m_player;
    uint32_t m_dwPlayerSeconds = 0;
    bool m_bPlaying = false;
    plugin::EventDelegateHolder<CNEXAudioBubble, plugin::TimerForwarder> m_timerSink{this};
    TickInterval m_tick;
};

}  // namespace devicewnd

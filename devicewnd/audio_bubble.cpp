/*
 * Shows a voice message in its bubble and plays the clip on a click. Create reads the id, length
 * and path from the message and opens a player if the clip is on disk; without one, a click asks
 * the bubble for a download, and OnOperateResult then stores the new path and opens the player. A
 * set m_player means that its last Open succeeded. Play starts the player and the timer together,
 * and OnTimer ends both through Stop once the counted span is over.
 */
#include "devicewnd/audio_bubble.h"

#include <filesystem>
#include <system_error>

#include "devicewnd/device_message_content.h"
#include "devicewnd/element_helpers.h"
#include "devicewnd/msg_bubble.h"
#include "devicewnd/voice_status_store.h"
#include "platform/base/clock.h"
#include "platform/host/mv_timer.h"
#include "platform/host/string_table.h"
#include "plugin/host_context.h"
#include "plugin/plugin_log.h"

namespace devicewnd {
namespace {

constexpr wchar_t kTagW[] = L"CNEXAudioBubble";
constexpr int32_t kContentCx = 100;
constexpr int32_t kContentCy = 35;
constexpr uint32_t kStepMs = 100;
constexpr uint32_t kTimerPeriodMs = 1;

std::wstring Load(const wchar_t* name) {
    return MVLoadString(name, plugin::GetPluginModuleName().c_str()).str();
}

void SetShown(IRDElement* part, bool show) {
    if (part) part->SetVisible(show);
}

}  // namespace

void TickInterval::Start(uint32_t steps) {
    dwStep = 0;
    dwInterval = steps;
    dwStart = GetTickCount();
}

// The unsigned difference survives a wrap: with dwStart 0xFFFFFFF0 and a tick count of 0x70 it is
// 128 ms, so step 1.
bool TickInterval::StepChanged() {
    const uint32_t step = (GetTickCount() - dwStart) / kStepMs;
    if (step == dwStep) return false;
    dwStep = step;
    return true;
}

std::wstring CNEXAudioBubble::FormatDuration(uint32_t seconds) {
    const uint32_t d = seconds ? seconds : 1;
    const std::wstring second = Load(L"IDS_NEX_AUDIOSECOND");
    // Sixty stays 60 seconds; 61 gives 1 and 1, and 120 gives 2 and 0.
    if (d > 60) return std::to_wstring(d / 60) + Load(L"IDS_NEX_AUDIOMINITE") + std::to_wstring(d % 60) + second;
    return std::to_wstring(d) + second;
}

CNEXAudioBubble::CNEXAudioBubble() { m_timerSink->Bind<0>(&CNEXAudioBubble::OnTimer); }

CNEXAudioBubble::~CNEXAudioBubble() {
    // The timer sink calls into this object, so its timers go before the members do.
    MVTimer::EraseTimerCallback(m_timerSink.Sink(), 0);  // 0: every timer of the sink
    if (m_player) m_player->Stop();
}

HRESULT CNEXAudioBubble::Create(IMVData* msg, IRDElement* parent, CNEXMsgBubble* bubble, CComPtr<IRDElement>& root) {
    root.Release();
    if (FAILED(CreateFromTemplate(L"MSGBUBLLE_RICH_AUDIO", parent, bubble, m_root))) return E_FAIL;
    root = m_root;
    FindChildElement(m_root, L"static_time", m_time);
    FindChildElement(m_root, L"btn_play", m_btnPlay);
    FindChildElement(m_root, L"image_play", m_imagePlay);
    if (!msg) return S_OK;
    GetMsgId(msg, m_u64MsgId);
    msg->GetDWord(kKeyDuration, &m_dwDuration);
    m_strPath = Util::Data::GetMVDataStr(msg, kKeyAudioFilePath).str();
    if (m_time) m_time->SetText(FormatDuration(m_dwDuration).c_str());
    SetSize(kContentCx, kContentCy);

    CComPtr<IVoiceStatusStore> store;
    uint32_t status = 0;
    // The red point needs a store that answers 0; with no store or a failed read it is not turned
    // on.
    if (plugin::QueryHostService(IVoiceStatusStore::kIid, store) && store && SUCCEEDED(store->GetStatus(m_u64MsgId, &status)) &&
        status == 0 && m_bubble)
        m_bubble->ShowRedPoint(true);
    if (ClipExists() && !m_player) OpenPlayer();
    return S_OK;
}

bool CNEXAudioBubble::ClipExists() const {
    std::error_code ec;
    // The error code form keeps a failing lookup from throwing; it counts as no clip.
    return !m_strPath.empty() && std::filesystem::is_regular_file(Util::Convert::Utf8FromWS(m_strPath), ec);
}

void CNEXAudioBubble::OpenPlayer() {
    if (!m_player &&
        FAILED(com::CreateInstance<AmrFilePlayer>(nullptr, IAmrFilePlayer::kIid, m_player.ppv()))) {
        NEX_LOG(2, kTagW, L"no AMR file player for message %llu", static_cast<unsigned long long>(m_u64MsgId));
        return;
    }
    // An existing player is opened again with the new path. On failure it is dropped, so the next
    // click takes the download branch.
    if (m_player && FAILED(m_player->Open(m_strPath.c_str(), &m_dwPlayerSeconds))) {
        NEX_LOG(2, kTagW, L"the clip %ls does not open; a click downloads it again", m_strPath.c_str());
        m_player.Release();
    }
}

void CNEXAudioBubble::OnClick() {
    if (ClipExists() && m_player) {
        if (m_bPlaying)
            Stop();
        else
            Play();
        return;
    }
    if (!m_bubble) return;
    m_bubble->ShowErrorIcon(false);
    m_bubble->DownloadOperate();
}

// The label shows the message's duration, but the span comes from the player's own length: 5
// seconds give (5 + 1) * 10 = 60 steps, or 6 seconds.
void CNEXAudioBubble::Play() {
    CComPtr<IVoiceStatusStore> store;
    if (plugin::QueryHostService(IVoiceStatusStore::kIid, store) && store)
        store->SetStatus(m_u64MsgId, VoiceStatusStore::kPlayed);
    if (m_bubble) m_bubble->ShowRedPoint(false);
    SetShown(m_btnPlay, false);
    SetShown(m_imagePlay, true);
    m_bPlaying = true;
    m_player->Play();
    // The span is counted in steps of the tick count, whatever period the host's timer keeps.
    m_tick.Start((m_dwPlayerSeconds + 1) * 10);
    MVTimer::SetInterval(kTimerPeriodMs, m_timerSink.Sink(), kAnimationTimer);
}

void CNEXAudioBubble::Stop() {
    MVTimer::EraseTimerCallback(m_timerSink.Sink(), kAnimationTimer);
    SetShown(m_btnPlay, true);
    SetShown(m_imagePlay, false);
    m_bPlaying = false;
    if (m_player) m_player->Stop();
}

HRESULT CNEXAudioBubble::OnTimer(uint32_t id) {
    if (id != kAnimationTimer) return S_OK;
    // Called for its side effect: it moves dwStep, without which IsDue would stay false.
    m_tick.StepChanged();
    if (m_tick.IsDue()) Stop();
    return S_OK;
}

void CNEXAudioBubble::OnDownloadStart() {
    if (m_bubble) m_bubble->ShowLoading(true);
}

void CNEXAudioBubble::OnOperateResult(IMVData* result, bool) {
    // Starts as a failure, so a null result shows the error icon.
    uint32_t code = 1;
    if (result) result->GetDWord("result", &code);
    m_strPath = Util::Data::GetMVDataStr(result, "filepath").str();
    if (m_bubble) m_bubble->ShowLoading(false);
    if (code != 0) {
        if (m_bubble) m_bubble->ShowErrorIcon(true);
        return;
    }
    if (ClipExists()) OpenPlayer();
}

}  // namespace devicewnd

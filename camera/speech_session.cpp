/*
 * Opens, starts and closes a speech engine for one client and passes its events on. Start and Stop
 * change the started mark at once but post the opening and closing, so S_OK from Start does not
 * mean that the engine opened. The engine pointer stays null until an open succeeds and is null
 * again once Stop takes it.
 */
#include "camera/speech_session.h"

#include "plugin/member_task.h"

namespace camera {
namespace {

// Handed to the engine by address with every session it opens.
const uint32_t kSessionValue = 7;

}  // namespace

SpeechSession::~SpeechSession() {
    // Comes first, so that tasks still queued find no session; the engine is then closed on this
    // thread.
    m_weak.Invalidate();
    if (host::CMurlin2* engine = m_pEngine.exchange(nullptr)) CloseEngine(engine);
}

void* SpeechSession::Cast(REFIID iid) {
    // More than one base derives from IUnknown, and COM needs a single identity pointer, so
    // IUnknown goes through ISpeechSession.
    if (iid == IID_OF(IUnknown) || iid == ISpeechSession::kIid) return static_cast<ISpeechSession*>(this);
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT SpeechSession::SetMode(uint32_t mode) {
    if (m_bStarted.load()) return E_FAIL;
    m_nMode = mode;
    return S_OK;
}

HRESULT SpeechSession::SetListener(ISpeechSessionListener* listener) {
    if (m_bStarted.load()) return E_FAIL;
    if (listener != m_pListener.get()) m_pListener = listener;
    return S_OK;
}

HRESULT SpeechSession::Start() {
    if (m_bStarted.load()) return S_FALSE;
    if (!m_pListener || m_nMode == kRefusedMode) return E_FAIL;
    // Set before the engine starts, since OnEngineEvent drops events while the mark is 0.
    m_bStarted.store(1);
    if (host::CMurlin2* engine = m_pEngine.load()) {
        engine->StartSession();
    } else {
        plugin::PostToLogicLoop(m_weak, &SpeechSession::OpenAndStart, 0);
    }
    return S_OK;
}

HRESULT SpeechSession::Stop() {
    m_bStarted.store(0);
    // Taking the pointer out makes a following Start post a new open, which queues behind this
    // close.
    if (host::CMurlin2* engine = m_pEngine.exchange(nullptr))
        plugin::PostToLogicLoop(m_weak, &SpeechSession::CloseEngine, 0, engine);
    return S_OK;
}

HRESULT SpeechSession::SetEngineOption(int32_t value) {
    host::CMurlin2* engine = m_pEngine.load();
    if (!m_bStarted.load() || !engine) return E_FAIL;
    engine->SetOption(value);
    return S_OK;
}

HRESULT SpeechSession::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

uint32_t SpeechSession::OnEngineEvent(uint32_t event, uint32_t a, uint32_t b) {
    if (!m_bStarted.load()) return 0;
    static constexpr uint32_t kTranslated[] = {0, 2, 1};
    if (event >= std::size(kTranslated)) return 0;
    if (m_pListener) m_pListener->OnSessionEvent(kTranslated[event], a, b);
    return 0;
}

bool SpeechSession::SetDataInput(host::ISpeechDataInput*) { return false; }

void SpeechSession::OpenAndStart() {
    host::CMurlin2* engine = m_pEngine.load();
    // Start, Stop, Start before the loop runs posts this task twice; the second run finds the
    // first one's engine and opens no other.
    if (!engine) {
        engine = host::CMurlin2::Create();
        host::SpeechEngineParams params;
        params.pSink = this;
        params.pSessionValue = &kSessionValue;
        if (engine->Open(host::CMurlin2::kKindSession, &params, 0) == -1) {
            engine->Close();
            host::CMurlin2::Destroy(engine);
            // The mark stays 1, so Start gives S_FALSE until the client calls Stop.
            plugin::PostToMainLoop(m_weak, &SpeechSession::NotifyStartFailed, 0);
            return;
        }
        m_pEngine.store(engine);
    }
    engine->StartSession();
}

void SpeechSession::NotifyStartFailed() {
    if (m_pListener) m_pListener->OnSessionStartFailed();
}

void SpeechSession::CloseEngine(host::CMurlin2* engine) {
    engine->StopSession();
    engine->Close();
    host::CMurlin2::Destroy(engine);
}

}  // namespace camera

// SpeechSession: runs a session of the host's speech engine (kind 1) for a client that sets a mode
// and a listener, starts it, hears the engine's events through the listener and stops it. The engine
// is opened and closed on the host's logic loop through posted tasks that reach the session only
// while it lives; a refused open reaches the listener as OnSessionStartFailed on the main loop.
// Start, Stop, SetMode, SetListener and SetEngineOption come from the client's thread (the main
// loop); engine events come on the engine's reporting thread (the host's engine reports on the main
// loop). The started mark and the engine pointer are atomic, since the logic loop sets the engine.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/com/com_ptr.h"
#include "platform/com/module.h"
#include "platform/com/unknown.h"
#include "platform/host/speech_engine.h"
#include "plugin/weak_ref.h"

namespace camera {

// The client's listener; events arrive translated (0 → 0, 1 → 2, 2 → 1).
struct ISpeechSessionListener : IUnknown {
    virtual HRESULT OnSessionEvent(uint32_t event, uint32_t a, uint32_t b) = 0;
    virtual HRESULT OnSessionStartFailed() = 0;
};

struct ISpeechSession : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{39544449-A284-467F-80EF-CC932B7A2745}");
    virtual HRESULT SetMode(uint32_t mode) = 0;  // E_FAIL while started
    virtual HRESULT SetListener(ISpeechSessionListener* listener) = 0;  // E_FAIL while started
    // S_FALSE when started already; E_FAIL without a listener or with mode 3.
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    // E_FAIL unless started with an engine.
    virtual HRESULT SetEngineOption(int32_t value) = 0;
};

class SpeechSession : public host::ISpeechEngineSink,
                      public ISpeechSession,
                      public IProvideClassInfo,
                      public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{7723C406-3DBA-4507-83C3-C50967DD4925}");
    static constexpr uint32_t kRefusedMode = 3;

    SpeechSession() = default;
    ~SpeechSession() override;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT SetMode(uint32_t mode) override;
    HRESULT SetListener(ISpeechSessionListener* listener) override;
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT SetEngineOption(int32_t value) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

    uint32_t OnEngineEvent(uint32_t event, uint32_t a, uint32_t b) override;
    // A session feeds no data.
    bool SetDataInput(host::ISpeechDataInput* input) override;

    // Posted tasks.
    void OpenAndStart();
    void NotifyStartFailed();
    void CloseEngine(host::CMurlin2* engine);

private:
    std::atomic<uint32_t> m_bStarted{0};
    std::atomic<host::CMurlin2*> m_pEngine{nullptr};
    uint32_t m_nMode = 0;
    plugin::WeakRefOwner<SpeechSession> m_weak{this};
    CComPtr<ISpeechSessionListener> m_pListener;
};

}  // namespace camera

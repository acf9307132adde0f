// The pages of a device main window's tabs. The camera, settings and members pages share one page
// interface (the settings and members pages have files of their own); the messages page has its
// own operations. These are the pages' first forms: each builds its template under the page
// container and nothing more; the camera page says the camera is not available and never records.
// Host main thread only.
#pragma once

#include <cstdint>

#include "platform/com/com_ptr.h"
#include "platform/host/ui/ui_interfaces.h"

namespace devicewnd {

class CNEXDevicePage {
public:
    // State of OnTabShow: the page's tab became current, or another one did.
    static constexpr uint32_t kShown = 5;
    static constexpr uint32_t kHidden = 0;

    explicit CNEXDevicePage(const wchar_t* templateName) : m_templateName(templateName) {}
    virtual ~CNEXDevicePage() = default;
    CNEXDevicePage(const CNEXDevicePage&) = delete;
    CNEXDevicePage& operator=(const CNEXDevicePage&) = delete;

    // The page's element under `parent` (made once), with a reference for the caller.
    HRESULT CreatePage(uint64_t din, IRDElement* parent, IRDElement** out);
    void OnTabShow(uint32_t state, uint32_t) { m_dwState = state; }
    void ClosePage() { m_page.Release(); }
    void SetOffline(bool offline) { m_bOffline = offline; }

    uint32_t GetState() const { return m_dwState; }
    bool IsOffline() const { return m_bOffline; }

private:
    const wchar_t* const m_templateName;
    CComPtr<IRDElement> m_page;
    uint32_t m_dwState = kHidden;
    bool m_bOffline = false;
};

// A screen rectangle by its edges.
struct ScreenRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The camera page's operations the window relies on are virtual: a window can be given another
// camera page than this one, which has no camera.
class CNEXCameraMonitorView : public CNEXDevicePage {
public:
    CNEXCameraMonitorView() : CNEXDevicePage(L"PageMonitor") {}
    virtual bool IsRecording() const { return false; }
    virtual bool IsFullScreen() const { return false; }
    virtual ScreenRect GetFullScreenRect() const { return {}; }
    virtual void ExitFullScreen() {}
    // Push-to-talk.
    virtual bool CanSpeak() const { return false; }
    virtual void StartSpeak() {}
    virtual void StopSpeak() {}
};

}  // namespace devicewnd

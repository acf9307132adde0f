// CNEXAVRender: draws the decoded video of one or more devices into UI elements. Frames arrive on
// the engine's threads and are turned into one of two textures per device (one written while the
// other shows); the shown one is painted into the device's video element whenever it paints, and,
// because the host repaints too slowly for video, the renderer also paints the element and its
// render targets straight into the window every `level` frames and every 40 ms. It slows down when
// the machine is weak or busy.
// Threads: attach, detach, targets, paint, timers and the redraw run on the main loop; frame intake
// and size negotiation on any thread. The renderer's lock guards the two maps, each record's lock
// its textures, index, counts and sizes; the renderer's lock is held for look-ups only.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "camera/texture_slot.h"
#include "devicewnd/element_event_interfaces.h"
#include "platform/base/buffer.h"
#include "platform/com/com_ptr.h"
#include "platform/host/host_av_interfaces.h"
#include "platform/host/message_window.h"
#include "platform/host/mv_timer.h"
#include "platform/host/ui/ui_interfaces.h"
#include "plugin/event_delegate.h"
#include "plugin/event_interfaces.h"

namespace camera {

template <class Impl>
using ElementPaintForwarder = devicewnd::ElementMessageForwarderOf<Impl, IElementPaintSink>;
template <class Impl>
using ElementGoneForwarder = devicewnd::ElementReleaseForwarderOf<Impl, IElementGoneSink>;

class CNEXAVRender {
public:
    static constexpr uint32_t kRedrawMessage = 1025;
    static constexpr char kCanvasKey[] = "CAVCanvasRender_u64Key";
    static constexpr int32_t kNormalLevel = 2;
    static constexpr int32_t kWeakLevel = 6;
    static constexpr int32_t kLoadedLevel = 20;

    // The load figure on the 0-10000 scale (a word preset to 10000); false when there is no meter.
    using LoadMeter = std::function<bool(uint32_t* figure)>;

    CNEXAVRender();
    virtual ~CNEXAVRender();
    CNEXAVRender(const CNEXAVRender&) = delete;
    CNEXAVRender& operator=(const CNEXAVRender&) = delete;

    virtual HRESULT Attach(uint64_t din, IRDElement* element, BOOL reset);
    virtual HRESULT Detach(uint64_t din);
    // 1 when the element holds no device.
    virtual HRESULT DetachElement(IRDElement* element);
    virtual HRESULT DetachAll();
    virtual void BeforeDraw(uint64_t, const RDRect&) {}
    virtual void AfterDraw(uint64_t, AVVideoSize, const RDRect&) {}

    HRESULT AddRenderTarget(IRDElement* video, IRDElement* target, BOOL prepare);
    HRESULT RemoveTargets(uint64_t din);
    HRESULT OnElementGone(IRDElement* element);

    // Frame intake (any thread): the frame turned into the device's write texture.
    HRESULT TakeFrame(uint64_t din, const CBIBuffer* image, const AVVideoSize* size, uint8_t rotation,
                      uint32_t source);
    // Size negotiation (any thread): `size` in, the wanted decode size out.
    HRESULT NegotiateSize(uint64_t din, AVVideoSize* size, uint8_t rotation);

    // Replaces the load meter (by default the load object, made on first use).
    void SetLoadMeter(LoadMeter meter) { m_loadMeter = std::move(meter); }
    int32_t RedrawLevel() const { return m_nRedrawLevel.load(); }
    uint16_t LoadAverage() const { return m_wLoadAverage; }
    // The shown texture's pixels (B, G, R, A rows) and size; false without one.
    bool CopyShownPicture(uint64_t din, std::vector<uint8_t>& pixels, AVVideoSize& size);
    // How many textures the device's write slot caches.
    size_t CachedTextures(uint64_t din, uint32_t slot);
    // The main-loop work, as the timers and the redraw message run it.
    void Redraw();
    void UpdateLoadLevel();

private:
    struct CanvasRecord;
    struct Targets {
        std::set<IRDElement*> set;
        std::vector<CComPtr<IRDElement>> ordered;  // element-tree order; rebuilt when empty
    };

    std::shared_ptr<CanvasRecord> FindRecord(uint64_t din);
    void RemoveRecord(uint64_t din);
    void MachineCheck();
    void DirectPaint(IRDElement* element, Targets* targets);
    void OnWindowMessage(uint32_t message);
    HRESULT OnTimer(uint32_t id);
    HRESULT OnPaint(IRDElement* element, uint32_t message, IMVData* record, int64_t* result);
    HRESULT OnGone(IRDElement* element);

    host::MessageWindow m_window;
    std::atomic<uint32_t> m_posted[64] = {};
    plugin::EventDelegateHolder<CNEXAVRender, plugin::TimerForwarder> m_timerSink{this};
    plugin::EventDelegateHolder<CNEXAVRender, ElementPaintForwarder> m_paintSink{this};
    plugin::EventDelegateHolder<CNEXAVRender, ElementGoneForwarder> m_goneSink{this};

    std::mutex m_mutex;
    std::map<uint64_t, std::shared_ptr<CanvasRecord>> m_canvases;  // under m_mutex
    std::map<IRDElement*, Targets> m_targets;                      // under m_mutex

    std::atomic<int32_t> m_nRedrawLevel{kNormalLevel};
    bool m_bWeakMachine = false;
    uint16_t m_wLoadAverage = 5000;
    LoadMeter m_loadMeter;
    bool m_bLoadMeterAsked = false;  // the load object is asked for once, on first use
};

}  // namespace camera

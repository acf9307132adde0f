/*
 * Shows device video in UI elements, with one CanvasRecord per device id. TakeFrame writes a frame
 * into the record's write slot; Redraw, run by a timer or a posted message, swaps the two slots
 * and paints the element off screen, and OnPaint draws the slot that is not being written. An
 * element finds its device through a key in its data bag, set by Attach and removed with the
 * record. m_mutex guards the maps and each record has its own lock; the code here takes one after
 * releasing the other, and new code must not nest them.
 */
#include "camera/av_render.h"

#include <algorithm>
#include <deque>

#include "camera/av_render_geometry.h"
#include "camera/video_transform.h"
#include "platform/base/clock.h"
#include "modules/korvelo/load_meter_interface.h"
#include "platform/host/host_machine.h"
#include "platform/host/safe_load_library.h"
#include "platform/host/mv_data.h"
#include "platform/host/ui/element_painter.h"
#include "platform/host/ui/numbered_ops.h"
#include "platform/host/ui/rd_canvas.h"
#include "platform/host/ui/web_control_interface.h"
#include "plugin/plugin_log.h"

namespace camera {
namespace {

constexpr uint32_t kLevel = 2;
constexpr wchar_t kTag[] = L"CNEXAVRender";
constexpr uint32_t kRedrawTimer = 1;
constexpr uint32_t kLoadTimer = 2;
constexpr uint32_t kRedrawMs = 40;
constexpr uint32_t kLoadMs = 2000;
constexpr uint64_t kStrongMemory = 2147483648ull;

// Main loop only: how many canvases are attached across renderers, and the off-screen canvas each
// directly painted element keeps (they only grow).
uint32_t g_attached = 0;
// Allocated once and not freed, so no static destructor releases canvases while the process is
// ending. The element keys hold no reference; entries leave in DetachElement or when the last
// canvas is detached.
std::map<IRDElement*, CComPtr<IRDCanvas>>& DirectCanvases() {
    static auto* canvases = new std::map<IRDElement*, CComPtr<IRDCanvas>>;
    return *canvases;
}

// Serves for setting and asking alike: value goes in and the operation's result comes back, which
// setters ignore.
int64_t ElementOp(uint32_t number, IRDElement* element, int64_t value = 0) {
    ui::OpArgs args;
    args.value = value;
    ui::CallNumberedOp(ui::OpObject::kElement, number, element, args);
    return args.result;
}

// Null when the element has no bag.
CComPtr<IMVData> BagOf(IRDElement* element) {
    CComPtr<IMVData> bag;
    element->GetBag(&bag);
    return bag;
}

// The way from an element back to its device; false when nothing is attached to it.
bool DeviceOf(IRDElement* element, uint64_t* din) {
    CComPtr<IMVData> bag = BagOf(element);
    return bag && SUCCEEDED(bag->GetUInt64(CNEXAVRender::kCanvasKey, din));
}

void AddPaintSink(IRDElement* element, IElementPaintSink* sink, bool add) {
    CComPtr<IElementMessageHook> hook;
    // An element without message hooks is passed over, both when adding and when removing.
    if (FAILED(element->QueryInterface(IID_OF(IElementMessageHook), hook.ppv()))) return;
    if (add) {
        hook->AddHandler(sink);
    } else {
        hook->RemoveHandler(sink);
    }
}

// Depth-first order of the tree the element lies in, for the targets' painting order.
void TreeOrder(IRDElement* element, std::map<IRDElement*, size_t>& order) {
    // Numbered before its children, so a parent comes before what it contains. A window with
    // children A and B, where A contains C, gives window 0, A 1, C 2, B 3.
    order.emplace(element, order.size());
    for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
        CComPtr<IRDElement> child;
        if (SUCCEEDED(element->GetChildAt(i, &child)) && child) TreeOrder(child, order);
    }
}

// The target paints itself into the window directly; its native child windows are told so.
void PrepareTarget(IRDElement* target) {
    ElementOp(166, target, 1);
    // Breadth first, starting with the target itself. The queue holds references, so an element
    // stays alive until its turn.
    std::deque<CComPtr<IRDElement>> queue{CComPtr<IRDElement>(target)};
    while (!queue.empty()) {
        CComPtr<IRDElement> e = queue.front();
        queue.pop_front();
        CComPtr<IRDWebControl> native;
        if (SUCCEEDED(e->QueryInterface(IID_OF(IRDWebControl), native.ppv()))) ElementOp(77, e, 0);
        for (uint32_t i = 0; i < e->GetChildCount(); ++i) {
            CComPtr<IRDElement> child;
            if (SUCCEEDED(e->GetChildAt(i, &child)) && child) queue.push_back(child);
        }
    }
}

}  // namespace

// What one device needs for showing its video. Records are shared pointers, so a caller that has
// found one can finish with it after it has left the map.
struct CNEXAVRender::CanvasRecord {
    // Guards the fields below.
    std::mutex mutex;
    uint64_t din = 0;
    CComPtr<IRDElement> element;  // set and read on the main loop
    TextureSlot slots[2];
    // 0 or 1: the slot TakeFrame fills. The other one, writeIndex ^ 1, is shown.
    uint32_t writeIndex = 0;
    // Frames taken since the slots were last swapped.
    uint32_t pending = 0;
    // The element's size at its last paint; 0 × 0 until then.
    AVVideoSize box;
    AVVideoSize source;
    uint32_t sourceRotation = 0;
    // Set once NegotiateSize has given a real size; from then on frames no longer overwrite source
    // and sourceRotation.
    bool sizeKnown = false;
    uint32_t drawMode = 2;
};

CNEXAVRender::CNEXAVRender() : m_window([this](uint32_t message, uint64_t, int64_t) { OnWindowMessage(message); }) {
    m_timerSink->Bind<0>(&CNEXAVRender::OnTimer);
    m_paintSink->Bind<0>(&CNEXAVRender::OnPaint);
    m_goneSink->Bind<0>(&CNEXAVRender::OnGone);
}

CNEXAVRender::~CNEXAVRender() {
    // Comes first because it needs the sinks to unhook them from the elements and timers.
    DetachAll();
    m_timerSink->ReleaseHandlers();
    m_paintSink->ReleaseHandlers();
    m_goneSink->ReleaseHandlers();
}

HRESULT CNEXAVRender::Attach(uint64_t din, IRDElement* element, BOOL reset) {
    if (!element) return E_INVALIDARG;
    CComPtr<IMVData> bag = BagOf(element);
    if (!bag && FAILED(Util::Data::CreateMVData(&bag))) return E_FAIL;
    // An element shows one device at a time: the same device again is done already, another one is
    // detached first, and a value of the wrong type is just removed.
    if (bag->Has(kCanvasKey)) {
        uint64_t held = 0;
        if (SUCCEEDED(bag->GetUInt64(kCanvasKey, &held))) {
            if (held == din) return S_OK;
            Detach(held);
        } else {
            bag->Remove(kCanvasKey);
        }
    }
    // Balanced by the decrement in RemoveRecord.
    ++g_attached;
    bag->SetUInt64(kCanvasKey, din);
    element->SetBag(bag);
    AddPaintSink(element, m_paintSink.Sink(), true);
    {
        std::shared_ptr<CanvasRecord> record;
        {
            std::lock_guard hold(m_mutex);
            std::shared_ptr<CanvasRecord>& slot = m_canvases[din];
            if (!slot) slot = std::make_shared<CanvasRecord>();
            record = slot;
        }
        std::lock_guard hold(record->mutex);
        record->din = din;
        record->element = element;
        // The size agreed for an earlier attachment no longer counts, so frames supply it until
        // the next negotiation.
        record->sizeKnown = false;
        // Without a reset, the pictures of an existing record stay and can be painted before a new
        // frame comes.
        if (reset) {
            record->slots[0].Clear();
            record->slots[1].Clear();
        }
    }
    element->AddReleaseSink(m_goneSink.Sink());
    MVTimer::SetInterval(kRedrawMs, m_timerSink.Sink(), kRedrawTimer);
    MachineCheck();
    MVTimer::SetInterval(kLoadMs, m_timerSink.Sink(), kLoadTimer);
    return S_OK;
}

HRESULT CNEXAVRender::Detach(uint64_t din) {
    // Targets go first: they are found through the record's element, which is out of reach once
    // the record is removed.
    RemoveTargets(din);
    RemoveRecord(din);
    return S_OK;
}

HRESULT CNEXAVRender::DetachElement(IRDElement* element) {
    uint64_t din = 0;
    // 1 is S_FALSE, a success code: there was nothing to detach.
    if (!element || !DeviceOf(element, &din)) return 1;
    DirectCanvases().erase(element);
    RemoveRecord(din);
    return S_OK;
}

HRESULT CNEXAVRender::DetachAll() {
    std::vector<uint64_t> dins;
    {
        std::lock_guard hold(m_mutex);
        // The ids are copied because RemoveRecord takes m_mutex itself and erases from this map.
        for (const auto& [din, record] : m_canvases) dins.push_back(din);
    }
    for (uint64_t din : dins) RemoveRecord(din);
    std::lock_guard hold(m_mutex);
    m_canvases.clear();
    // The timers stop here, not when a single device is detached.
    MVTimer::EraseTimerCallback(m_timerSink.Sink(), kRedrawTimer);
    MVTimer::EraseTimerCallback(m_timerSink.Sink(), kLoadTimer);
    return S_OK;
}

// Takes the record out of the map first, so new lookups miss it, and then undoes what Attach did
// to the element. An unknown device changes nothing, not even the count.
void CNEXAVRender::RemoveRecord(uint64_t din) {
    std::shared_ptr<CanvasRecord> record;
    {
        std::lock_guard hold(m_mutex);
        auto it = m_canvases.find(din);
        if (it == m_canvases.end()) return;
        record = it->second;
        m_canvases.erase(it);
    }
    CComPtr<IRDElement> element;
    {
        std::lock_guard hold(record->mutex);
        // Moves the reference out and leaves null behind, so a TakeFrame that still holds this
        // record sees no element and posts no redraw.
        element.Attach(record->element.Detach());
    }
    if (element && Util::RD::IsValidElement(element)) {
        if (CComPtr<IMVData> bag = BagOf(element)) {
            bag->Remove(kCanvasKey);
            element->SetBag(bag);
        }
        AddPaintSink(element, m_paintSink.Sink(), false);
        element->RemoveReleaseSink(m_goneSink.Sink());
    }
    // The check for 0 keeps the unsigned count from wrapping. When the last canvas goes, the
    // off-screen canvases go with it.
    if (g_attached > 0 && --g_attached == 0) DirectCanvases().clear();
}

HRESULT CNEXAVRender::RemoveTargets(uint64_t din) {
    std::shared_ptr<CanvasRecord> record = FindRecord(din);
    if (!record) return S_OK;
    CComPtr<IRDElement> element;
    {
        // The element is copied under the record's lock, which ends before m_mutex is taken.
        std::lock_guard hold(record->mutex);
        element = record->element;
    }
    std::lock_guard hold(m_mutex);
    m_targets.erase(element.get());
    return S_OK;
}

HRESULT CNEXAVRender::AddRenderTarget(IRDElement* video, IRDElement* target, BOOL prepare) {
    if (!video || !target) return E_FAIL;
    {
        std::lock_guard hold(m_mutex);
        // Keyed by the video element and not by the device, so targets can be added before
        // anything is attached.
        Targets& targets = m_targets[video];
        targets.set.insert(target);
        // An empty order makes the next Redraw sort the targets again.
        targets.ordered.clear();
    }
    // The stand-in host is a 64-bit system after Vista: a target is prepared at once.
    if (prepare && ElementOp(165, target) == 0) PrepareTarget(target);
    return S_OK;
}

HRESULT CNEXAVRender::OnElementGone(IRDElement* element) {
    DetachElement(element);
    if (element) element->RemoveReleaseSink(m_goneSink.Sink());
    return S_OK;
}

// The element may be a video with targets, a target of other videos, or both, so it is removed in
// both roles. The sorted lists hold references and are dropped along with it. The lock ends before
// the detaching, which takes m_mutex again.
HRESULT CNEXAVRender::OnGone(IRDElement* element) {
    {
        std::lock_guard hold(m_mutex);
        m_targets.erase(element);
        for (auto& [video, targets] : m_targets) {
            if (targets.set.erase(element)) targets.ordered.clear();
        }
    }
    return OnElementGone(element);
}

std::shared_ptr<CNEXAVRender::CanvasRecord> CNEXAVRender::FindRecord(uint64_t din) {
    std::lock_guard hold(m_mutex);
    auto it = m_canvases.find(din);
    return it == m_canvases.end() ? nullptr : it->second;
}

HRESULT CNEXAVRender::TakeFrame(uint64_t din, const CBIBuffer* image, const AVVideoSize* size, uint8_t rotation,
                                uint32_t source) {
    if (!image || !size) return E_INVALIDARG;
    const VideoOrientation orientation = OrientFrame(din, source, rotation);
    std::shared_ptr<CanvasRecord> record = FindRecord(din);
    if (!record) {
        NEX_LOG(kLevel, kTag, L"%s", L"bKeyValid return");
        return E_FAIL;
    }
    // An odd rotation is a quarter turn and swaps the sides: a 1280 × 720 frame fills a 720 × 1280
    // texture, whose rows must then be 720 * 4 = 2880 bytes apart.
    const bool odd = orientation.dwRotation & 1;
    const uint32_t w = odd ? size->dwHeight : size->dwWidth, h = odd ? size->dwWidth : size->dwHeight;
    bool post = false;
    {
        std::lock_guard hold(record->mutex);
        if (w != 0 && h != 0) {
            Pellum32::HTEXTURE texture = record->slots[record->writeIndex].Take(w, h, GetTickCount());
            ++record->pending;
            Pellum32::TextureBits bits;
            uint32_t tw = 0, th = 0;
            if (texture && Pellum32::GetTextureSize(texture, &tw, &th) && Pellum32::LockTextureBits(texture, &bits)) {
                // Rows of a 32-bit texture have no padding, so the transform writes it whole.
                if (tw == w && th == h && bits.nPitch == static_cast<int32_t>(w * 4) &&
                    !TransformPixels(orientation.Transform(), image->GetBuffer(), image->GetSize(), size->dwWidth,
                                     size->dwHeight, bits.pBits, size_t{w} * h * 4))
                    NEX_LOG(kLevel, kTag, L"frame of %u bytes for %ux%u dropped", static_cast<uint32_t>(image->GetSize()),
                            size->dwWidth, size->dwHeight);
                Pellum32::UnlockTextureBits(texture);
            }
        }
        // Until a size has been negotiated, the frames themselves tell the source size.
        if (!record->sizeKnown) {
            record->source = *size;
            record->sourceRotation = rotation;
        }
        // Enough frames are waiting for a redraw ahead of the timer. Below the level they wait for
        // the next 40 ms tick.
        post = record->pending >= static_cast<uint32_t>(m_nRedrawLevel.load()) && record->element;
    }
    if (post) {
        std::atomic<uint32_t>& flag = m_posted[kRedrawMessage % 64];
        // One redraw message is under way at a time: the flag stays up until OnWindowMessage has
        // handled it. If posting fails it is lowered again, or no later frame could post.
        if (flag.exchange(1) == 0 && !m_window.PostMessage(kRedrawMessage, 0, 0)) flag.store(0);
    }
    return S_OK;
}

// The size goes in as the offer and comes back as the answer, fitted to the element's last painted
// box.
HRESULT CNEXAVRender::NegotiateSize(uint64_t din, AVVideoSize* size, uint8_t rotation) {
    if (!size) return E_INVALIDARG;
    std::shared_ptr<CanvasRecord> record = FindRecord(din);
    if (!record) return E_FAIL;
    std::lock_guard hold(record->mutex);
    if (!record->element) return E_FAIL;
    // An offer with a zero side does not replace the known source size.
    if (size->dwWidth != 0 && size->dwHeight != 0) {
        record->source = *size;
        record->sourceRotation = rotation;
        record->sizeKnown = true;
    }
    // Before the element's first paint its box is unknown, and an answer from it would be 0 × 0,
    // which no decoder can give: the offered size stands until a paint tells the box.
    if (record->box.dwWidth == 0 || record->box.dwHeight == 0) return S_OK;
    *size = NegotiateVideoSize(*size, rotation, record->box);
    return S_OK;
}

void CNEXAVRender::OnWindowMessage(uint32_t message) {
    if (message == kRedrawMessage) Redraw();
    // Lowered after the redraw, so frames that arrive during it do not queue another message; the
    // timer picks them up.
    m_posted[message % 64].store(0);
}

HRESULT CNEXAVRender::OnTimer(uint32_t id) {
    if (id == kRedrawTimer) Redraw();
    if (id == kLoadTimer) UpdateLoadLevel();
    return S_OK;
}

void CNEXAVRender::Redraw() {
    std::vector<std::shared_ptr<CanvasRecord>> records;
    {
        std::lock_guard hold(m_mutex);
        // Copied so that painting runs without m_mutex: OnPaint looks up its record and would
        // deadlock on it.
        for (const auto& [din, record] : m_canvases) records.push_back(record);
    }
    for (const std::shared_ptr<CanvasRecord>& record : records) {
        CComPtr<IRDElement> element;
        {
            std::lock_guard hold(record->mutex);
            // Without a new frame the slots must not be swapped, or the older picture in the other
            // slot would come back.
            if (record->pending == 0) continue;
            // If frames went into slot 0, writeIndex becomes 1: slot 0 is shown and the next frame
            // goes into slot 1.
            record->writeIndex ^= 1;
            record->pending = 0;
            element = record->element;
        }
        if (!element) continue;
        // Our element stand-in repaints when painted: its invalidation is the direct paint below.
        Targets targets;
        {
            std::lock_guard hold(m_mutex);
            auto it = m_targets.find(element.get());
            if (it != m_targets.end()) {
                // Sorted only when needed; adding or losing a target empties the order.
                if (it->second.ordered.empty() && !it->second.set.empty()) {
                    std::map<IRDElement*, size_t> order;
                    if (CComPtr<IRDElement> window = Util::RD::GetElementWindow(element)) TreeOrder(window, order);
                    for (IRDElement* t : it->second.set) it->second.ordered.emplace_back(t);
                    std::stable_sort(it->second.ordered.begin(), it->second.ordered.end(),
                                     [&order](const CComPtr<IRDElement>& a, const CComPtr<IRDElement>& b) {
                                         auto ia = order.find(a.get()), ib = order.find(b.get());
                                         // A target outside the window's tree sorts last, and the
                                         // stable sort leaves such targets in their set order.
                                         const size_t na = ia == order.end() ? SIZE_MAX : ia->second;
                                         const size_t nb = ib == order.end() ? SIZE_MAX : ib->second;
                                         return na < nb;
                                     });
                }
                // The copy holds references, so the targets stay alive while they are painted
                // without the lock.
                targets.ordered = it->second.ordered;
            }
        }
        DirectPaint(element, &targets);
    }
}

// Paints the video and then its targets over it into the off-screen canvas and transfers the
// element's rectangle in one step, so the window does not show the video without what lies on top.
void CNEXAVRender::DirectPaint(IRDElement* element, Targets* targets) {
    RDRect rect;
    CComPtr<IRDElement> window = Util::RD::GetElementWindow(element);
    if (!window || !element->IsVisible() || !Util::RD::GetRectInWindow(element, &rect) || rect.cx <= 0 ||
        rect.cy <= 0)
        return;
    RDRect client;
    window->GetRect(&client);
    // A reference into the map, so a canvas made below is kept for the next redraw.
    CComPtr<IRDCanvas>& canvas = DirectCanvases()[element];
    if (!canvas || canvas->GetWidth() < client.cx || canvas->GetHeight() < client.cy) {
        // Each side only grows: a canvas of 800 × 600 and a client area of 1000 × 500 give 1000 ×
        // 600. This avoids a new canvas at every change of window size.
        const int32_t cx = std::max(client.cx, canvas ? canvas->GetWidth() : 0);
        const int32_t cy = std::max(client.cy, canvas ? canvas->GetHeight() : 0);
        canvas.Release();
        if (FAILED(Util::RD::DPI::CreateCanvas(cx, cy, &canvas))) return;
    }
    Util::RD::SetCanvasWindow(canvas, window);
    ui::PaintSubtree(element, canvas);
    for (const CComPtr<IRDElement>& target : targets->ordered) ui::PaintSubtree(target, canvas);
    Util::RD::GdiTransCanvas(canvas, rect, 255);
}

// Handles message 901, the one whose event carries the canvas; any other message passes with S_OK.
HRESULT CNEXAVRender::OnPaint(IRDElement* element, uint32_t message, IMVData* event, int64_t*) {
    if (message != 901 || !element || !event) return S_OK;
    CComPtr<IRDCanvas> canvas;
    uint64_t din = 0;
    if (FAILED(event->GetInterface("pCanvas", IID_OF(IRDCanvas), canvas.ppv())) || !DeviceOf(element, &din))
        return S_OK;
    std::shared_ptr<CanvasRecord> record = FindRecord(din);
    if (!record) return S_OK;
    RDRect rect;
    element->GetRect(&rect);
    std::lock_guard hold(record->mutex);
    // Recorded even when there is no picture yet, because NegotiateSize needs the box. Negative
    // sides become 0.
    record->box = {static_cast<uint32_t>(std::max(rect.cx, 0)), static_cast<uint32_t>(std::max(rect.cy, 0))};
    Pellum32::HTEXTURE shown = record->slots[record->writeIndex ^ 1].Last();
    AVVideoSize picture;
    // Before the first picture there is nothing to draw.
    if (!Pellum32::GetTextureSize(shown, &picture.dwWidth, &picture.dwHeight) || picture.dwWidth < 1 ||
        picture.dwHeight < 1)
        return S_OK;
    const AVVideoSize display = FillSize(record->box, picture);
    const RDRect at = CentredRect(rect, display);
    // This hook and AfterDraw run under the record's lock, so neither may call a method that takes
    // it again for this device, such as CopyShownPicture.
    BeforeDraw(din, rect);
    Util::RD::DPI::DrawTexture(canvas, shown, at, record->drawMode);
    AfterDraw(din, display, rect);
    return S_OK;
}

void CNEXAVRender::MachineCheck() {
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof(memory);
    // Strong means at least three processors and more than 2 GiB of memory; exactly 2 GiB, or a
    // failed memory query, counts as weak.
    const bool strong = GlobalMemoryStatusEx(&memory) && system.dwNumberOfProcessors > 2 &&
                        memory.ullTotalPhys > kStrongMemory;
    if (strong) return;
    m_bWeakMachine = true;
    m_nRedrawLevel.store(kWeakLevel);
}

void CNEXAVRender::UpdateLoadLevel() {
    if (!m_loadMeter && !m_bLoadMeterAsked) {
        // Set before the attempt, so a library that cannot be loaded is not tried again every two
        // seconds.
        m_bLoadMeterAsked = true;
        CComPtr<korvelo::ILoadMeter> meter;
        if (SUCCEEDED(Util::Com::CreateObjectFromDllFile(L"Korvelo.dll", korvelo::kLoadMeterClsid,
                                                         korvelo::ILoadMeter::kIid,
                                                         reinterpret_cast<void**>(&meter))) &&
            meter) {
            // The function holds its own reference to the meter, which keeps it alive as long as
            // m_loadMeter does.
            m_loadMeter = [meter](uint32_t* figure) {
                meter->ReportLoad(figure);
                return true;
            };
        }
    }
    uint32_t figure = 10000;
    if (!m_loadMeter || !m_loadMeter(&figure)) return;
    const uint32_t v = figure & 0xFFFF;
    // A running average in which the new figure weighs one third: an average of 6000 and a figure
    // of 9600 give (9600 + 12000) / 3 = 7200, which passes the limit below. With both at most
    // 65535, the result fits 16 bits.
    m_wLoadAverage = static_cast<uint16_t>((v + 2u * m_wLoadAverage) / 3);
    const int32_t level = m_nRedrawLevel.load();
    // Under load more frames must gather before a redraw is posted. Once the average is back at
    // 7000 or less, the level returns to the one for this machine.
    if (m_wLoadAverage > 7000) {
        if (level < kLoadedLevel) m_nRedrawLevel.store(kLoadedLevel);
    } else if (level > kNormalLevel) {
        m_nRedrawLevel.store(m_bWeakMachine ? kWeakLevel : kNormalLevel);
    }
}

// Copies the picture OnPaint would draw now. On false the pixels are left as they were.
bool CNEXAVRender::CopyShownPicture(uint64_t din, std::vector<uint8_t>& pixels, AVVideoSize& size) {
    std::shared_ptr<CanvasRecord> record = FindRecord(din);
    if (!record) return false;
    std::lock_guard hold(record->mutex);
    Pellum32::HTEXTURE shown = record->slots[record->writeIndex ^ 1].Last();
    Pellum32::TextureBits bits;
    if (!Pellum32::GetTextureSize(shown, &size.dwWidth, &size.dwHeight) || !Pellum32::LockTextureBits(shown, &bits))
        return false;
    // Takes the rows as unpadded, four bytes to a pixel.
    pixels.assign(bits.pBits, bits.pBits + size_t{size.dwWidth} * size.dwHeight * 4);
    Pellum32::UnlockTextureBits(shown);
    return true;
}

size_t CNEXAVRender::CachedTextures(uint64_t din, uint32_t slot) {
    std::shared_ptr<CanvasRecord> record = FindRecord(din);
    // There are two slots, so a higher number answers 0 and does not index past them.
    if (!record || slot > 1) return 0;
    std::lock_guard hold(record->mutex);
    return record->slots[slot].CachedCount();
}

}  // namespace camera

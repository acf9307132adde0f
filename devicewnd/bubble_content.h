// IBubbleContent: what a message bubble (CNEXMsgBubble) holds for the kind of its message — the
// voice, picture or video, rich text or file content. The bubble turns pointer events, menu choices
// and download news into calls here; the content builds its element under the bubble's "Container"
// and reports its size back through CNEXMsgBubble::UpdateSize. Plain interface with an intrusive
// count: the bubble keeps one reference, the content deletes itself at 0. Also the bubble
// operations the message page carries out ("OnOperateBubbleMsg" on IBubbleOperateSink).
// Host main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/host/mv_data.h"
#include "platform/host/ui/ui_interfaces.h"

namespace devicewnd {

class CNEXMsgBubble;

struct BubblePoint {
    int32_t x = 0, y = 0;
};

class IBubbleContent {
public:
    void AddRef() { ++m_nRef; }
    void Release() {
        if (--m_nRef == 0) delete this;
    }

    virtual ~IBubbleContent() = default;
    // New content size: the content lays itself out and calls the bubble's UpdateSize.
    virtual void SetSize(int32_t cx, int32_t cy) = 0;
    // Builds the content's element under `parent` (the bubble's "Container"), keeps the bubble and
    // fills itself from `msg`; hands back its root element.
    virtual HRESULT Create(IMVData* msg, IRDElement* parent, CNEXMsgBubble* bubble, CComPtr<IRDElement>& root) = 0;
    // True when a menu is offered (`menu` then holds it; it may stay empty).
    virtual bool FillMenu(bool fromButton, CComPtr<IRDMenu>& menu) = 0;
    // True when the content handled the chosen item.
    virtual bool OnMenuCommand(BubblePoint point, const std::wstring& item) = 0;
    // A media download finished ("result", "filepath").
    virtual void OnOperateResult(IMVData* result, bool isCover) = 0;
    virtual void OnProgress(IMVData* progress, bool isCover) = 0;
    virtual void OnDownloadStart() = 0;
    virtual bool OnDoubleClick() = 0;
    virtual void OnClick() = 0;
    // A status update of a file or print-job message.
    virtual void OnStatusChange(int32_t status, int32_t progress) = 0;
    virtual void OnErrorIconClick() = 0;

private:
    uint32_t m_nRef = 0;
};

// What a content kind does with the operations it has no use for: sizes are handed on to the
// bubble unchanged, no menu is offered, a double click counts as handled, the rest does nothing.
class BubbleContentBase : public IBubbleContent {
public:
    void SetSize(int32_t cx, int32_t cy) override;
    bool FillMenu(bool, CComPtr<IRDMenu>&) override { return false; }
    bool OnMenuCommand(BubblePoint, const std::wstring&) override { return false; }
    void OnOperateResult(IMVData*, bool) override {}
    void OnProgress(IMVData*, bool) override {}
    void OnDownloadStart() override {}
    bool OnDoubleClick() override { return true; }
    void OnClick() override {}
    void OnStatusChange(int32_t, int32_t) override {}
    void OnErrorIconClick() override {}

protected:
    // Keeps the bubble and builds the template `id` of the bubble templates under `parent`.
    HRESULT CreateFromTemplate(const wchar_t* id, IRDElement* parent, CNEXMsgBubble* bubble, CComPtr<IRDElement>& element);
    // A record for the host's collection: the centre of the bubble's frame container as
    // "nCollectPointX", "nCollectPointY"; null when no bag could be made.
    CComPtr<IMVData> NewCollectRecord() const;

    CNEXMsgBubble* m_bubble = nullptr;  // the bubble holds us
};

// The operation codes of "OnOperateBubbleMsg".
enum OperateMsgType : uint32_t {
    OperateMsgType_Del = 0,
    OperateMsgType_Download = 1,
    OperateMsgType_Cancel = 2,
};

// The listener of the bubbles' operations (the message page): sender id is the bubble's peer (the
// window's device), `msg` the bubble's message bag.
struct IBubbleOperateSink : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{AF116C42-8AC7-4106-AFB8-8548AD5828A2}");
    virtual HRESULT OnOperateBubbleMsg(uint64_t senderId, IMVData* msg, uint32_t operation) = 0;  // 3
};

// The content object for a message type (NEX_Type), with no reference yet; null for types that
// have no content kind.
IBubbleContent* CreateBubbleContent(uint32_t msgType);

}  // namespace devicewnd

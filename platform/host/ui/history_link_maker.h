// The host's history link of a conversation view: the line at the top that says older messages
// are being fetched ("nBtnType" 1) or offers them ("nBtnType" 2, a link with the caller's text
// that calls the caller back when clicked). The maker object builds the link element under the
// parent the view gave; the element keeps its callback. Main loop only.
#pragma once

#include "platform/com/host_object.h"
#include "platform/host/ui/ui_interfaces.h"

// The caller's "more messages" callback, stored in the link record as "pMoreMsgBtnClickedCallBack".
struct IMoreMsgBtnClickedCallBack : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{D6B6842B-C5CA-4516-A4A2-3C90C5FD4C44}");
    virtual HRESULT OnMoreMsgBtnClicked() = 0;  // 3
};

struct IHistoryLinkMaker : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{D7322978-DFA3-4953-87F2-36381247D878}");
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Reserved4() = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0;
    // `record`: "nBtnType", "strMoreMsgBtnLinkText", "pMoreMsgBtnClickedCallBack" (also "key",
    // "nChatType", "bHiddenInMsgMgr", which mean something to the host's own views only).
    virtual HRESULT CreateLink(IRDElement* parent, IMVData* record) = 0;  // 7
};

namespace ui {

class HistoryLinkMaker final : public com::HostObject<IHistoryLinkMaker> {
public:
    // clang-format off
    HRESULT Reserved3() override { return E_NOTIMPL; } HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; } HRESULT Reserved6() override { return E_NOTIMPL; }
    // clang-format on
    HRESULT CreateLink(IRDElement* parent, IMVData* record) override;
};

}  // namespace ui

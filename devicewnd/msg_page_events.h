// The forwarders through which the delegate template (plugin/event_delegate.h) implements the
// host events the message page hears: the view's element requests, media download news, bubble
// operations, print-job updates, history answers and the history link's click. Calls come on the
// host's main loop.
#pragma once

#include <tuple>

#include "devicewnd/bubble_content.h"
#include "devicewnd/device_msg_service.h"
#include "devicewnd/media_download_events.h"
#include "platform/host/ui/history_link_maker.h"

namespace devicewnd {

// Interface names the event this forwarder implements, and Handlers lists the handler signatures
// by position. The index given to Invoke picks the entry, so a change in the order of Handlers
// must be matched in the overrides.
template <class Impl>
struct ConversationElementForwarder : IConversationElementEvents {
    using Interface = IConversationElementEvents;
    using Handlers = std::tuple<HRESULT(REFGUID, IMVData*, IRDElement*)>;
    HRESULT OnCreateElement(REFGUID type, IMVData* record, IRDElement* parent) override {
        // Impl is the class that derives from this forwarder, so the downcast reaches its Invoke;
        // the word template is needed because Impl is a dependent type.
        return static_cast<Impl*>(this)->template Invoke<0>(type, record, parent);
    }
};

// Three slots: start is 0, progress is 1, completion is 2. Progress and completion share one
// signature, so swapped indexes would still compile and send the news to the wrong handler.
template <class Impl>
struct MediaDownloadForwarder : IMediaDownloadEvents {
    using Interface = IMediaDownloadEvents;
    using Handlers = std::tuple<HRESULT(), HRESULT(IMVData*, IMVData*, uint64_t), HRESULT(IMVData*, IMVData*, uint64_t)>;
    HRESULT OnDownloadStart() override { return static_cast<Impl*>(this)->template Invoke<0>(); }
    HRESULT OnDownloadProgress(IMVData* progress, IMVData* msg, uint64_t cookie) override {
        return static_cast<Impl*>(this)->template Invoke<1>(progress, msg, cookie);
    }
    HRESULT OnDownloadComplete(IMVData* result, IMVData* msg, uint64_t cookie) override {
        return static_cast<Impl*>(this)->template Invoke<2>(result, msg, cookie);
    }
};

template <class Impl>
struct BubbleOperateForwarder : IBubbleOperateSink {
    using Interface = IBubbleOperateSink;
    using Handlers = std::tuple<HRESULT(uint64_t, IMVData*, uint32_t)>;
    HRESULT OnOperateBubbleMsg(uint64_t sender, IMVData* msg, uint32_t operation) override {
        return static_cast<Impl*>(this)->template Invoke<0>(sender, msg, operation);
    }
};

template <class Impl>
struct PrintMsgForwarder : IPrintMsgEvents {
    using Interface = IPrintMsgEvents;
    using Handlers = std::tuple<HRESULT(uint64_t, uint64_t, uint32_t, uint32_t)>;
    // Neighbouring arguments have the same type, so the compiler would not catch a swap: device
    // before message, status before progress.
    HRESULT OnUpdatePrintMsg(uint64_t din, uint64_t msgId, uint32_t status, uint32_t progress) override {
        return static_cast<Impl*>(this)->template Invoke<0>(din, msgId, status, progress);
    }
};

template <class Impl>
struct HistoryAnswerForwarder : IHistoryAnswerSink {
    using Interface = IHistoryAnswerSink;
    using Handlers = std::tuple<HRESULT(int32_t, IMVData*)>;
    // The handler must check the code before it expects messages: the receiver's ForwardHistory
    // adds the list only for kMessages.
    HRESULT OnHistoryAnswer(int32_t code, IMVData* data) override {
        return static_cast<Impl*>(this)->template Invoke<0>(code, data);
    }
};

template <class Impl>
struct MoreMsgClickForwarder : IMoreMsgBtnClickedCallBack {
    using Interface = IMoreMsgBtnClickedCallBack;
    using Handlers = std::tuple<HRESULT()>;
    // The click carries no arguments, so a handler cannot tell from the call which link was
    // pressed.
    HRESULT OnMoreMsgBtnClicked() override { return static_cast<Impl*>(this)->template Invoke<0>(); }
};

}  // namespace devicewnd

// The host's rich-media creation event {726457E8}: a chat view that shows a message whose content
// the host does not draw itself asks the plug-in objects that give a sink for this id to build the
// message's element under `parent` (the message's place in the view). `params`: "pInfoData" (the
// message record: "dwTime", "dwRandom", "pCustomData"), "nSource" (1 a chat window), "bNewMsg"
// (shown as it arrives rather than from the history), "iFrameContainer" (the view) and
// "dwChatPeerUin" (the account the chat is with, which the message's own fields cannot forge).
// Raised on the host's main loop.
#pragma once

#include "platform/com/unknown.h"
#include "platform/host/mv_data.h"

struct IRDElement;

struct IRichMediaCreateEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{726457E8-A70D-405D-B580-74F05C3ECE7E}");
    virtual HRESULT OnCreateRichMedia(IMVData* params, IRDElement* parent) = 0;  // 3
};

// EmptyBubbleContent: the content of voice, picture or video and file messages until their own
// bubble kinds exist — an empty element under the bubble's "Container" and no menu, so such a
// message shows its frame, its state icons and its downloads' outcome, and nothing else.
// Host main thread only.
#pragma once

#include "devicewnd/bubble_content.h"

namespace devicewnd {

class EmptyBubbleContent final : public BubbleContentBase {
public:
    HRESULT Create(IMVData* msg, IRDElement* parent, CNEXMsgBubble* bubble, CComPtr<IRDElement>& root) override;
};

}  // namespace devicewnd

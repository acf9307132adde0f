// The device manager's using-state component and its result sink. The component is the sink of
// using-state requests' answers and hands their results to `IDeviceUsingState`; nothing in this
// system sends such a request and the answers' layout is not known here, so an answer or time-out
// that reaches it is logged and reports nothing. On "Main".
#pragma once

#include <cstdint>
#include <string>

#include "core/transport/cs_sender.h"

// The using-state results, in slot order; the device manager passes both on to `IIMNotify`.
class IDeviceUsingState {
public:
    virtual ~IDeviceUsingState() = default;
    virtual void OnUsingStateResult(uint32_t word1, std::string text, uint32_t word2) = 0;
    virtual void OnUsingStateResultEx(uint32_t word1, std::string text1, std::string text2, uint32_t word2,
                                      uint32_t word3) = 0;
};

class CDeviceUsingState : public CBICSSenderSink {
public:
    explicit CDeviceUsingState(IDeviceUsingState* sink) : m_pSink(sink) {}

    void OnReply(tag_pt_obj* reply, tag_pt_cs_rq* request) override;
    void OnTimeOut(tag_pt_cs_rq* request) override;

private:
    IDeviceUsingState* m_pSink;  // not owned; the owner
};

// A stand-in for the camera code's sharp sink: behaves as the camera's sender does (a reply or a
// time-out without a context is refused) and records what it was given, for tests. Called on
// "Main", read by the test thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/transport/sharp_device_net_channel.h"
#include "platform/base/log.h"

namespace core::testing {

class SharpSinkDouble : public ISharpCSSink {
public:
    struct Event {
        std::string strKind;  // "recv", "timeout" or "sysmsg"
        tag_st_obj* pContext = nullptr;
        int32_t nResult = 0;
        uint32_t dwReqBodyLen = 0;
        std::string strBody;
        uint32_t dwType = 0;
        uint32_t dwSubType = 0;
    };

    bool OnRecv(tagSharpCSRspMsgPack* pack, tag_st_obj* context) override {
        if (!pack || !context) return false;
        vxsyslog(VXLOG_INFO, "test.sharp_sink", __LINE__, "OnRecv dwReqBodyLen[%u] nResult[%d]",
                 pack->dwReqBodyLen, pack->nResult);
        Event e;
        e.strKind = "recv";
        e.pContext = context;
        e.nResult = pack->nResult;
        e.dwReqBodyLen = pack->dwReqBodyLen;
        e.strBody = pack->strBody;
        Add(std::move(e));
        return true;
    }
    bool OnTimeOut(tag_st_obj* context) override {
        if (!context) return false;
        Event e;
        e.strKind = "timeout";
        e.pContext = context;
        Add(std::move(e));
        return true;
    }
    void OnSysDevMsg(uint32_t type, uint32_t subType, const uint8_t* data, uint32_t len) override {
        Event e;
        e.strKind = "sysmsg";
        e.strBody.assign(reinterpret_cast<const char*>(data), data ? len : 0);
        e.dwType = type;
        e.dwSubType = subType;
        Add(std::move(e));
    }

    std::vector<Event> Events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    void Add(Event e) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(e));
    }

    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

}  // namespace core::testing

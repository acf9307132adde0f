#include "core/messaging/buffer_msg.h"

#include "platform/base/log.h"

void CBufferMsg::RegMsgHandler(const std::string& business, PfnBuffMsgHandler handler) {
    std::lock_guard lock(m_lock);
    m_BufferHandlerMap[business] = handler;
}

PfnBuffMsgHandler CBufferMsg::GetMsgHandler(const std::string& business) const {
    std::lock_guard lock(m_lock);
    auto it = m_BufferHandlerMap.find(business);
    return it == m_BufferHandlerMap.end() ? nullptr : it->second;
}

bool CBufferMsg::SendBuffMsg(uint64_t din, const std::string& business, const std::string& payload,
                             const std::string&, uint32_t, uint64_t, uint64_t*, PfnBuffMsgResult, uint32_t,
                             uint32_t) {
    vxsyslog(VXLOG_ERROR, "smartdevice.CCBuffMsg", __LINE__,
             "SendBuffMsg to[%llu] busi[%s] len[%zu]: buffer messages are not available yet",
             static_cast<unsigned long long>(din), business.c_str(), payload.size());
    return false;
}

CBufferMsg* GetBufferMsg() {
    static CBufferMsg* msg = new CBufferMsg;  // lives until the process ends
    return msg;
}

/*
 * Keeps the bag bytes of each CC message under its device id and reports each stored message to an
 * observer. Record does both for a request, and the getters hand out copies or totals under the
 * same mutex.
 */
#include "sim/cc_message_recorder.h"

#include "platform/base/log.h"

namespace sim {

CCMessageRecorder::CCMessageRecorder(Backend& backend) {
    backend.SetHandler(kCCMessageLinkCmd, [this](const SimRequest& r) { return Record(r); });
}

void CCMessageRecorder::SetObserver(Observer observer) {
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

std::optional<CBIBuffer> CCMessageRecorder::Record(const SimRequest& request) {
    const uint8_t* p = request.bufBody.GetBuffer();
    const size_t size = request.bufBody.GetSize();
    // Eight bytes are the device id alone, so a message needs at least nine.
    if (size <= 8) {
        vxsyslog(VXLOG_WARNING, "sim.cc", __LINE__, "a CC message without a bag (%zu bytes)", size);
        return std::nullopt;
    }
    uint64_t din = 0;
    for (size_t i = 0; i < 8; ++i) din = din << 8 | p[i];
    Observer observer;
    {
        std::lock_guard lock(m_mutex);
        m_mapMessages[din].emplace_back(p + 8, p + size);
        // Copied so that it can be called without the lock; the observer may then call MessagesTo
        // or Count, and finds the message already stored.
        observer = m_observer;
    }
    if (observer) observer(din, size - 8);
    // An empty answer still tells the sender that the message arrived, unlike no answer.
    return CBIBuffer();
}

std::vector<std::vector<uint8_t>> CCMessageRecorder::MessagesTo(uint64_t din) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_mapMessages.find(din);
    return it == m_mapMessages.end() ? std::vector<std::vector<uint8_t>>{} : it->second;
}

size_t CCMessageRecorder::Count() const {
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (const auto& [din, messages] : m_mapMessages) n += messages.size();
    return n;
}

}  // namespace sim

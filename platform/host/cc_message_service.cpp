/*
 * Builds the whole request on the caller's thread and queues it for a single task, the only place
 * the link is called, so S_OK from SendCCMsg means queued, not delivered. Shutdown sets the flag
 * that SendCCMsg tests and then stops the task; the destructor repeats it.
 */
#include "platform/host/cc_message_service.h"

#include "platform/base/log.h"
#include "platform/base/task.h"

namespace host {
namespace {
constexpr const char* kTag = "CCMessageService";
}  // namespace

CComPtr<CCMessageService> CCMessageService::Create(HostCSService::Link link) {
    return CComPtr<CCMessageService>(new CCMessageService(std::move(link)));
}

CCMessageService::CCMessageService(HostCSService::Link link)
    : m_pLinkTask(std::make_unique<CVXTaskIO>("HostCCLink", 0, 0)) {
    m_link = std::move(link);  // before the task that uses it starts
    m_pLinkTask->Start();
}

CCMessageService::~CCMessageService() { Shutdown(); }

void CCMessageService::Shutdown() {
    m_bShutDown = true;
    m_pLinkTask->Stop();
}

HRESULT CCMessageService::SendCCMsg(uint64_t din, IMVData* message, DWORD) {
    if (!din || !message) return E_INVALIDARG;
    if (m_bShutDown) return E_FAIL;
    std::vector<uint8_t> bytes;
    // Most significant byte first: 0x0102030405060708 becomes 1, 2, up to 8, so the bag's bytes
    // begin at offset 8.
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(din >> shift));
    const std::vector<uint8_t> bag = message->Serialize();
    bytes.insert(bytes.end(), bag.begin(), bag.end());
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "CC message of %zu bytes to %llu", bag.size(),
             static_cast<unsigned long long>(din));
    // The bytes move into the job, so it does not depend on the caller's bag staying alive.
    m_pLinkTask->Post([this, bytes = std::move(bytes)] {
        if (m_link && !m_link(kCCMessageLinkCmd, bytes)) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "the peer did not take a CC message");
        }
    });
    return S_OK;
}

}  // namespace host

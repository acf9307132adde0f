/*
 * Keeps named byte buffers under a lock; a later set of the same name replaces the bytes, and each
 * read fills a new buffer object.
 */
#include "platform/host/login_session.h"

namespace host {

void LoginSessionBuffers::SetBuffer(const std::string& name, std::vector<uint8_t> bytes) {
    std::lock_guard lock(m_mutex);
    m_buffers[name] = std::move(bytes);
}

HRESULT LoginSessionBuffers::GetBuffer(const char* name, IMVBuffer** out) {
    if (!name || !out) return E_POINTER;
    *out = nullptr;
    // The bytes are copied out so that the object is built with the lock released.
    std::vector<uint8_t> bytes;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_buffers.find(name);
        if (it == m_buffers.end()) return E_FAIL;
        bytes = it->second;
    }
    CComPtr<IMVBuffer> buffer;
    if (FAILED(Util::Data::CreateMVBuffer(&buffer))) return E_OUTOFMEMORY;
    buffer->SetContent(bytes.data(), static_cast<uint32_t>(bytes.size()));
    *out = buffer.Detach();
    return S_OK;
}

}  // namespace host

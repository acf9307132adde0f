// The host's login-session buffers {3A990F4E}: the byte buffers the host keeps of the signed-in
// session (the session key "bufZelogin2SKey" among them), set by the host when it signs in. Values
// are secrets and never logged. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/mv_data.h"

struct ILoginSessionBuffers : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{3A990F4E-95BC-4F00-AE52-FDD9FBFF303E}");
    // E_FAIL when the session has no buffer of that name.
    virtual HRESULT GetBuffer(const char* name, IMVBuffer** out) = 0;  // 3
};

namespace host {

class LoginSessionBuffers final : public com::HostObject<ILoginSessionBuffers> {
public:
    void SetBuffer(const std::string& name, std::vector<uint8_t> bytes);
    HRESULT GetBuffer(const char* name, IMVBuffer** out) override;

private:
    std::mutex m_mutex;
    std::map<std::string, std::vector<uint8_t>> m_buffers;
};

}  // namespace host

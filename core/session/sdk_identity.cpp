/*
 * Hands out copies of the process-wide identity records and keeps the client type in an atomic.
 * The accessors all return true, which is why the free functions can ignore the result; the client
 * type reads 0 until it is set.
 */
#include "core/session/sdk_identity.h"

bool CSdkIdentity::GetAccountInfo(tag_st_account_info& out) const {
    out = m_stAccountInfo;
    return true;
}

bool CSdkIdentity::GetHardwareInfo(tag_st_hardware_info& out) const {
    out = m_stHardwareInfo;
    return true;
}

bool CSdkIdentity::GetClientType(uint32_t& out) const {
    out = m_dwClientType.load();
    return true;
}

bool CSdkIdentity::SetClientType(uint32_t value) {
    m_dwClientType = value;
    return true;
}

CSdkIdentity* GetSdkIdentity() {
    static CSdkIdentity* identity = new CSdkIdentity;  // lives until the process ends
    return identity;
}

uint32_t GetClientType() {
    uint32_t value = 0;
    GetSdkIdentity()->GetClientType(value);
    return value;
}

void SetClientType(uint32_t value) { GetSdkIdentity()->SetClientType(value); }

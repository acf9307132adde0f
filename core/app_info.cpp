#include "core/app_info.h"

tag_st_app_info& tag_st_app_info::operator=(const tag_st_app_info& other) {
    if (this == &other) return *this;
    dwProductId = other.dwProductId;
    dwOpenAppId = other.dwOpenAppId;
    dwAppType = other.dwAppType;
    u64TinyId = other.u64TinyId;
    u64Uin = other.u64Uin;
    dwPidFlag = other.dwPidFlag;
    bufAltKey = other.bufAltKey;
    bufGuid = other.bufGuid;
    bufClientId = other.bufClientId;
    bufA2 = other.bufA2;
    bufD2 = other.bufD2;
    bufD2Key = other.bufD2Key;
    strAppName = other.strAppName;
    strOsName = other.strOsName;
    strOsVersion = other.strOsVersion;
    strAppVersion = other.strAppVersion;
    strPhoneNumber = other.strPhoneNumber;
    if (bufClientId.IsEmpty() && !bufGuid.IsEmpty()) bufClientId = bufGuid;
    return *this;
}

tag_st_app_info CIndepAppInfo::GetAppInfo() const {
    std::lock_guard lock(m_lock);
    return m_info;
}

void CIndepAppInfo::SetAppInfo(const tag_st_app_info& info) {
    std::lock_guard lock(m_lock);
    m_info = info;
}

CIndepAppInfo* GetIndepAppInfo() {
    static CIndepAppInfo* info = new CIndepAppInfo;
    return info;
}

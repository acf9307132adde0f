/*
 * Holds the app identity and login tickets of the process and keeps the tiny id and the tickets in
 * the info storage. The record is copied in and out under one lock, and replacing it also
 * publishes app type and product id in one atomic word for readers that do not lock. Loading and
 * saving find the account's store through the name the record itself yields, so the uin or the alt
 * key has to be set before either is called.
 */
#include "core/session/app_info.h"

#include <cstdio>
#include <string>

#include "core/storage/info_storage.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "smartdevice.infocenter";

}  // namespace

// Copies field by field, and the copy constructor goes through here too: a field added to the
// struct but not to this list would keep its default in a new copy.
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

bi_str_utf8 tag_st_app_info::StoreName() const {
    if (u64Uin != 0) return std::to_string(u64Uin);
    bi_str_utf8 name;
    for (uint8_t byte : bufAltKey) {
        // Room for two digits and the closing NUL. The fixed width keeps leading zeros, so the
        // bytes 00 AB 7F give "00AB7F".
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        name += hex;
    }
    return name;
}

tag_st_app_info CIndepAppInfo::GetAppInfo() const {
    std::lock_guard lock(m_lock);
    return m_info;
}

uint64_t CIndepAppInfo::GetTinyId() const {
    std::lock_guard lock(m_lock);
    return m_info.u64TinyId;
}

void CIndepAppInfo::GetAppTypeAndProductId(uint32_t& dwAppType, uint32_t& dwProductId) const {
    // Relaxed: the word is the whole answer; nothing else is read on the strength of it.
    const uint64_t words = m_headWords.load(std::memory_order_relaxed);
    dwAppType = static_cast<uint32_t>(words >> 32);
    dwProductId = static_cast<uint32_t>(words);
}

void CIndepAppInfo::PublishHeadWords() {
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. Type 3 and
    // product 0x0A0B0C0D give 0x000000030A0B0C0D.
    m_headWords.store(uint64_t{m_info.dwAppType} << 32 | m_info.dwProductId, std::memory_order_relaxed);
}

void CIndepAppInfo::SetAppInfo(const tag_st_app_info& info) {
    std::lock_guard lock(m_lock);
    m_info = info;
    PublishHeadWords();
}

CIndepAppInfo* GetIndepAppInfo() {
    static CIndepAppInfo* info = new CIndepAppInfo;
    return info;
}

bool CIndepAppInfo::loadAppInfo() {
    std::lock_guard lock(m_lock);
    // Cleared before the lookup, so an account with nothing stored does not keep the previous
    // account's tickets. App type and product id are not touched, so the head words need no
    // update.
    m_info.u64TinyId = 0;
    m_info.bufA2.Clear();
    m_info.bufD2.Clear();
    m_info.bufD2Key.Clear();
    bool found = false;
    GetInfoStorage()->GetUserSection(m_info.StoreName(), "AppInfo", "SelfInfo", [&](const CBIBundle& self) {
        const CBIBundle* info = self.GetSection("Info");
        if (!info) return;
        found = true;
        info->GetInt("tinyID", &m_info.u64TinyId);
        info->GetBuf("a2", &m_info.bufA2);
        info->GetBuf("d2", &m_info.bufD2);
        info->GetBuf("d2Key", &m_info.bufD2Key);
    });
    vxsyslog(VXLOG_INFO, kTag, __LINE__,
             "[CIndepAppInfo::loadAppInfo] tinyID = %llu a2Len = %d d2Len = %d d2KeyLen = %d",
             static_cast<unsigned long long>(m_info.u64TinyId), static_cast<int>(m_info.bufA2.GetSize()),
             static_cast<int>(m_info.bufD2.GetSize()), static_cast<int>(m_info.bufD2Key.GetSize()));
    return found;
}

bool CIndepAppInfo::ModifyAppInfo(const std::function<bool(tag_st_app_info&)>& change, bool save) {
    std::lock_guard lock(m_lock);
    tag_st_app_info copy = m_info;
    if (!change(copy)) return false;
    m_info = copy;
    PublishHeadWords();
    // A failed save is only logged: the changed record stays in memory and the caller still gets
    // true.
    if (save && !SaveLocked()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CIndepAppInfo::ModifyAppInfo] saving to store [%s] failed",
                 m_info.StoreName().c_str());
    }
    return true;
}

bool CIndepAppInfo::saveAppInfo() {
    std::lock_guard lock(m_lock);
    return SaveLocked();
}

// The caller holds m_lock; taking it again here would deadlock, as std::mutex is not recursive.
bool CIndepAppInfo::SaveLocked() {
    const bi_str_utf8 store = m_info.StoreName();
    InfoStorage* storage = GetInfoStorage();
    const bool written = storage->GetOrAddUserSection(store, "AppInfo", "SelfInfo", [&](CBIBundle& self) {
        // Drops the section of an earlier save, so that none of its values stay beside the new
        // ones.
        self.Remove("Info");
        CBIBundle* info = self.AddSection("Info");
        vxsyslog(VXLOG_INFO, kTag, __LINE__,
                 "[CIndepAppInfo::saveAppInfo] tinyID = %llu a2Len = %d d2Len = %d d2KeyLen = %d",
                 static_cast<unsigned long long>(m_info.u64TinyId), static_cast<int>(m_info.bufA2.GetSize()),
                 static_cast<int>(m_info.bufD2.GetSize()), static_cast<int>(m_info.bufD2Key.GetSize()));
        info->SetInt("tinyID", m_info.u64TinyId);
        info->SetBuf("a2", m_info.bufA2);
        info->SetBuf("d2", m_info.bufD2);
        info->SetBuf("d2Key", m_info.bufD2Key);
    });
    return written && storage->SaveUserDB(store);
}

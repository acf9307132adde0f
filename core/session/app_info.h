// The app-info record: who the core signs in as (product, app type, client identifier) and the
// account's persisted tiny id and login tickets. `CIndepAppInfo` guards the one process-wide record
// with a lock; readers on every thread take a copy. Loading and saving hold that lock while they
// use the info storage, so they never interleave; nothing the storage runs takes this lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/base/buffer.h"

struct tag_st_app_info {
    uint32_t dwProductId = 0;
    uint32_t dwOpenAppId = 0;
    uint32_t dwAppType = 1;
    uint64_t u64TinyId = 0;
    uint64_t u64Uin = 0;
    uint32_t dwPidFlag = 100;
    tag_bi_buf bufAltKey;    // its upper-case hex text names the store when u64Uin is 0
    tag_bi_buf bufGuid;      // the hex decoding of the client identifier
    tag_bi_buf bufClientId;  // the client identifier text
    tag_bi_buf bufA2;        // login ticket "a2"
    tag_bi_buf bufD2;        // login ticket "d2"
    tag_bi_buf bufD2Key;     // session key "d2Key"
    bi_str_utf8 strAppName = "IndepApp";
    bi_str_utf8 strOsName = "iphone";
    bi_str_utf8 strOsVersion = "1.0";
    bi_str_utf8 strAppVersion = "1.0";
    bi_str_utf8 strPhoneNumber = "+10000000000";

    tag_st_app_info() = default;
    // A copy fills an empty client identifier from the guid.
    tag_st_app_info(const tag_st_app_info& other) { *this = other; }
    tag_st_app_info& operator=(const tag_st_app_info& other);

    // The name of the account's database: the decimal account number, or without one the
    // upper-case hex of bufAltKey; empty while neither is known.
    bi_str_utf8 StoreName() const;
};

class CIndepAppInfo {
public:
    tag_st_app_info GetAppInfo() const;
    // The tiny id alone, without copying the record (read for every message and guard).
    uint64_t GetTinyId() const;
    // The two words every CS packet head carries, likewise without a copy and without the lock.
    void GetAppTypeAndProductId(uint32_t& dwAppType, uint32_t& dwProductId) const;
    void SetAppInfo(const tag_st_app_info& info);
    // Read-modify-write under the lock: `change` edits a copy of the record and answers whether to
    // keep it; a kept copy replaces the record and, with `save`, is written to the account's
    // database. `change` must not call back into this object. True when the change was kept.
    bool ModifyAppInfo(const std::function<bool(tag_st_app_info&)>& change, bool save);

    // Replaces the tiny id and the tickets with what the account's database holds (0 and empty
    // when it holds nothing); true when it held them.
    bool loadAppInfo();
    // Writes the tiny id and the tickets to the account's database and saves it.
    bool saveAppInfo();

private:
    bool SaveLocked();
    // Called under the lock whenever the record is replaced.
    void PublishHeadWords();

    mutable std::mutex m_lock;
    tag_st_app_info m_info;
    // The app type (high half) and the product id (low half) of m_info, one word so that a reader
    // without the lock never sees the two from different records.
    std::atomic<uint64_t> m_headWords{uint64_t{tag_st_app_info().dwAppType} << 32};
};

// Created on first use, never destroyed.
CIndepAppInfo* GetIndepAppInfo();

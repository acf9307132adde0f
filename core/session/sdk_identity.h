// The identity holder: the account-info and hardware-info records that the login copies into its
// context, and the client type that every message head and data-point request carries. The records
// never change after construction and the client type is set once, before anything is sent, so
// readers on any thread need no lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/base/buffer.h"
#include "platform/base/refcount.h"

struct tag_st_account_info : public tag_st_obj {
    uint64_t u64Din = 0;         // the codec identity of the login's CS processor
    tag_bi_buf bufAccountToken;  // ReLogin needs it non-empty
    tag_bi_buf bufSessionKey;    // the codec's session key; empty leaves the codec without one
    tag_bi_buf bufLoginExtra;    // the last buffer the login reads
    tag_bi_buf bufReserved1;
    tag_bi_buf bufReserved2;
};

// Nothing in the core reads or changes a field of it.
struct tag_st_hardware_info {};

class CSdkIdentity {
public:
    bool GetAccountInfo(tag_st_account_info& out) const;
    bool GetHardwareInfo(tag_st_hardware_info& out) const;
    bool GetClientType(uint32_t& out) const;
    bool SetClientType(uint32_t value);

private:
    tag_st_account_info m_stAccountInfo;
    tag_st_hardware_info m_stHardwareInfo;
    std::atomic<uint32_t> m_dwClientType{0};  // 5 once the engine is initialised
};

// Created on first use, never destroyed.
CSdkIdentity* GetSdkIdentity();

uint32_t GetClientType();
void SetClientType(uint32_t value);

// The instance-info record: an instance's identity, carried in every message head.
#pragma once

#include <cstdint>

#include "platform/base/buffer.h"
#include "platform/base/refcount.h"

struct tag_st_inst_info : public tag_st_obj {
    uint32_t dwAppPid = 1022;
    uint32_t dwInstId = 0;
    uint32_t dwPlatform = 0;
    uint32_t dwOpenAppId = 0;
    uint32_t dwProductId = 0;
    uint32_t dwSSOBid = 0;
    tag_bi_buf bufGuid;
};

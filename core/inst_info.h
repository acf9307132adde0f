// The instance-info record: an instance's identity, carried in every message head.
#pragma once

#include <cstdint>

#include "platform/base/buffer.h"
#include "platform/base/refcount.h"

// Holds six identifying numbers and a buffer on top of the tag_st_obj base, and spells out its own
// copying. A field added here must also go into both copy operations, or copies will silently lose
// it.
struct tag_st_inst_info : public tag_st_obj {
    uint32_t dwAppPid = 1022;
    uint32_t dwInstId = 0;
    uint32_t dwPlatform = 0;
    uint32_t dwOpenAppId = 0;
    uint32_t dwProductId = 0;
    uint32_t dwSSOBid = 0;
    tag_bi_buf bufGuid;

    tag_st_inst_info() = default;
    // Default-constructs the base, so the copy does not inherit the source's base state.
    tag_st_inst_info(const tag_st_inst_info& o)
        : tag_st_obj(),
          dwAppPid(o.dwAppPid),
          dwInstId(o.dwInstId),
          dwPlatform(o.dwPlatform),
          dwOpenAppId(o.dwOpenAppId),
          dwProductId(o.dwProductId),
          dwSSOBid(o.dwSSOBid),
          bufGuid(o.bufGuid) {}
    tag_st_inst_info& operator=(const tag_st_inst_info& o) {
        dwAppPid = o.dwAppPid;
        dwInstId = o.dwInstId;
        dwPlatform = o.dwPlatform;
        dwOpenAppId = o.dwOpenAppId;
        dwProductId = o.dwProductId;
        dwSSOBid = o.dwSSOBid;
        bufGuid = o.bufGuid;
        return *this;
    }
};

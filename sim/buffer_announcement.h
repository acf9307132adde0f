// The buffer-message announcement (the CC body of sub type 0x24) as the back end's devices write and
// read it, by hand: {1: 1, 2: {1: business, 2: extra, 3: file id, 4: mode, 5: MD5 (16 bytes),
// 6: time, 7: file key}}. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/buffer.h"

namespace sim {

struct SimBufferAnnouncement {
    std::string strBusiness;
    std::string strExtra;
    std::string strFileId;
    uint32_t dwMode = 1;  // 1: fetch as a buffer
    std::string strMd5;
    uint32_t dwTime = 0;
    std::string strFileKey;
};

CBIBuffer EncodeSimBufferAnnouncement(const SimBufferAnnouncement& announcement);
// Nothing unless field 1 is 1 and field 2 is a message.
std::optional<SimBufferAnnouncement> DecodeSimBufferAnnouncement(const CBIBuffer& body);

}  // namespace sim

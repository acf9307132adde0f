/*
 * Builds upload blocks in which a big-endian header precedes file data, and decodes the server's
 * answers to them. The keys and the file size are set once through SetKeys; each Read then takes
 * data from the reader's current position and fills in the offset and data length before the
 * header is serialised. The next Read goes on where the last one stopped, unless the caller seeks
 * first, for example to the offset an answer names.
 */
#include "litetransfer/http/ftn_handler_block.h"

#include <algorithm>
#include <cstring>

#include "platform/base/md5.h"

namespace {

// Bytes of a block's data that its MD5 covers at most.
constexpr uint64_t kBlockMd5Bytes = 10002432;

uint8_t* Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
    return p + 2;
}

uint8_t* Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    return p + 4;
}

uint8_t* PutBytes(uint8_t* p, const vx::stream& bytes) {
    if (!bytes.IsEmpty()) std::memcpy(p, bytes.GetBuffer(), bytes.GetSize());
    return p + bytes.GetSize();
}

uint32_t Get32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

void tag_pt_ftn_handler_header::SetKeys(const vx::stream& ukey, const vx::stream& fileKey,
                                        uint64_t fileSize) {
    bufUkey = ukey;
    bufFileKey = fileKey;
    // The 24 is two 2-byte key lengths plus five 4-byte words, so dwExtLen counts the header after
    // its first 16 bytes: keys of 2 and 3 bytes give 29.
    dwExtLen = static_cast<uint32_t>(ukey.GetSize() + fileKey.GetSize() + 24);
    dwFileSizeLow = static_cast<uint32_t>(fileSize);
    dwFileSizeHigh = static_cast<uint32_t>(fileSize >> 32);
}

bool ParseFtnHandlerRspHead(const uint8_t* data, size_t len, tag_pt_ftn_handler_rsp_head& head) {
    if (!data || len < kFtnHandlerRspHeadBytes || Get32(data) != kFtnHandlerMagic) return false;
    head.dwMagic = Get32(data);
    head.dwErrorCode = Get32(data + 4);
    head.dwReserved1 = Get32(data + 8);
    head.dwReserved2 = Get32(data + 12);
    return true;
}

bool ParseFtnHandlerRspInfo(const uint8_t* data, size_t len, tag_pt_ftn_handler_rsp_info& info) {
    if (!data || len < kFtnHandlerRspInfoBytes) return false;
    info.cbFinished = data[0];
    // Each word is big-endian, but the low word comes first: 40 00 00 00 00 00 00 01 reads as
    // 0x140000000.
    info.u64NextOffset = uint64_t{Get32(data + 1)} | (uint64_t{Get32(data + 5)} << 32);
    return true;
}

HCFTNHandlerBlock::HCFTNHandlerBlock(uint64_t sessionId, const tag_pt_ftn_handler_header& header)
    : HCBlock(sessionId), m_header(header) {}

int64_t HCFTNHandlerBlock::Read(void* buffer, int64_t size) {
    const uint64_t headerSize = GetHeaderSize();
    // The header alone would not fit, or would leave no room for data.
    if (size <= 0 || static_cast<uint64_t>(size) <= headerSize) return 0;

    // Taken before ReadData moves the position, because the header must carry where this block's
    // data starts.
    const uint64_t pos = Position();
    const int64_t total = GetSize();
    // An unknown size (-1) or a position at or past the end leaves 0, and the block is then a bare
    // header.
    const uint64_t left = total > 0 && static_cast<uint64_t>(total) > pos ? total - pos : 0;
    const int64_t got =
        ReadData(static_cast<uint8_t*>(buffer) + headerSize, std::min<uint64_t>(size - headerSize, left));
    auto* data = static_cast<uint8_t*>(buffer) + headerSize;
    // The digest covers file data only, without the header; data past the limit is sent but not
    // hashed.
    const auto digest = vx::Md5({data, static_cast<size_t>(std::min<uint64_t>(got, kBlockMd5Bytes))});
    m_bufBlockMD5.Assign(digest.data(), digest.size());

    m_header.dwOffsetLow = static_cast<uint32_t>(pos);
    m_header.dwOffsetHigh = static_cast<uint32_t>(pos >> 32);
    m_header.dwDataLen = static_cast<uint32_t>(got);
    uint8_t* p = static_cast<uint8_t*>(buffer);
    p = Put32(p, m_header.dwMagic);
    p = Put32(p, m_header.dwVersion);
    p = Put32(p, m_header.dwReserved);
    p = Put32(p, m_header.dwExtLen + m_header.dwDataLen);
    p = Put16(p, static_cast<uint16_t>(m_header.bufUkey.GetSize()));
    p = PutBytes(p, m_header.bufUkey);
    p = Put16(p, static_cast<uint16_t>(m_header.bufFileKey.GetSize()));
    p = PutBytes(p, m_header.bufFileKey);
    p = Put32(p, m_header.dwFileSizeLow);
    p = Put32(p, m_header.dwOffsetLow);
    p = Put32(p, m_header.dwDataLen);
    p = Put32(p, m_header.dwFileSizeHigh);
    Put32(p, m_header.dwOffsetHigh);
    return static_cast<int64_t>(headerSize) + got;
}

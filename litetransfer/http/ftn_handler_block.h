// ftn_handler upload blocks: a reader whose every read yields one block (a big-endian header
// followed by file data), and the reading of the file server's answer to a block.
// A reader is used by one thread at a time; the parsers are pure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "litetransfer/http/hc_block.h"
#include "platform/base/buffer.h"

inline constexpr uint32_t kFtnHandlerMagic = 0xABCD9876;

// The block header as the upload task fills it; the offset and data-length fields are rewritten
// for every block read.
struct tag_pt_ftn_handler_header {
    uint32_t dwMagic = kFtnHandlerMagic;
    uint32_t dwVersion = 1007;
    uint32_t dwReserved = 0;
    uint32_t dwExtLen = 0;  // ukey length + fileKey length + 24
    vx::stream bufUkey;
    vx::stream bufFileKey;
    uint32_t dwFileSizeLow = 0;
    uint32_t dwOffsetLow = 0;
    uint32_t dwDataLen = 0;
    uint32_t dwFileSizeHigh = 0;
    uint32_t dwOffsetHigh = 0;

    uint64_t HeaderSize() const { return bufUkey.GetSize() + bufFileKey.GetSize() + 40; }
    // Fills the lengths and the size words for a file of `fileSize` bytes.
    void SetKeys(const vx::stream& ukey, const vx::stream& fileKey, uint64_t fileSize);
};

// The 16-byte head of an answer: the magic and an error code (0: success).
struct tag_pt_ftn_handler_rsp_head {
    uint32_t dwMagic = 0;
    uint32_t dwErrorCode = 0;
    uint32_t dwReserved1 = 0;
    uint32_t dwReserved2 = 0;
};

// The 9 bytes after the head: whether the server has the whole file, and where the next block
// starts.
struct tag_pt_ftn_handler_rsp_info {
    uint8_t cbFinished = 0;
    uint64_t u64NextOffset = 0;
};

inline constexpr size_t kFtnHandlerRspHeadBytes = 16;
inline constexpr size_t kFtnHandlerRspInfoBytes = 9;

// False when shorter than 16 bytes or with another magic.
bool ParseFtnHandlerRspHead(const uint8_t* data, size_t len, tag_pt_ftn_handler_rsp_head& head);
// `data` points past the head; false when shorter than 9 bytes.
bool ParseFtnHandlerRspInfo(const uint8_t* data, size_t len, tag_pt_ftn_handler_rsp_info& info);

class HCFTNHandlerBlock : public HCBlock {
public:
    HCFTNHandlerBlock(uint64_t sessionId, const tag_pt_ftn_handler_header& header);

    void GetBlockMD5(vx::stream& out) const override { out = m_bufBlockMD5; }
    uint64_t GetHeaderSize() const override { return m_header.HeaderSize(); }
    // One block of at most `size` bytes, header included: 0 when `size` leaves no room for data
    // after the header (nothing is written then).
    int64_t Read(void* buffer, int64_t size) override;

    const tag_pt_ftn_handler_header& Header() const { return m_header; }

private:
    tag_pt_ftn_handler_header m_header;
    vx::stream m_bufBlockMD5;
};

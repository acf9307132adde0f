// Feeds arbitrary bytes to the reading of an ftn_handler answer, as the HTTP channel reads it: the
// head, then the info after it.
#include <cstddef>
#include <cstdint>

#include "litetransfer/http/ftn_handler_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tag_pt_ftn_handler_rsp_head head;
    if (!ParseFtnHandlerRspHead(data, size, head)) return 0;
    if (head.dwMagic != kFtnHandlerMagic || size < kFtnHandlerRspHeadBytes) __builtin_trap();
    tag_pt_ftn_handler_rsp_info info;
    ParseFtnHandlerRspInfo(data + kFtnHandlerRspHeadBytes, size - kFtnHandlerRspHeadBytes, info);
    return 0;
}

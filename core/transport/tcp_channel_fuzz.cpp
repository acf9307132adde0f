// Feeds arbitrary bytes, in chunks whose sizes the input chooses, to the TCP channel's framing: the
// base library's packet splitter measuring frames with the channel's length callback. Every packet
// handed out must be whole (its length field equals its size) and nothing may be lost or invented.
#include <cstddef>
#include <cstdint>

#include "core/transport/tcp_channel.h"
#include "platform/base/log.h"
#include "platform/base/packet_splitter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte sets the chunk size (1 to 256), as bytes arrive from the network.
    const size_t chunk = static_cast<size_t>(data[0]) + 1;
    ++data;
    --size;
    // A small limit, so the refused path is reached as well as the whole ones.
    CVXPacketSplitter splitter(4, &CBITCPChannelEx::GetPacketLength, 64 * 1024);
    size_t delivered = 0;
    bool ok = true;
    for (size_t at = 0; at < size && ok; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        ok = splitter.Feed(data + at, n, [&](const uint8_t* packet, uint32_t len) {
            uint32_t measured = 0;
            if (!CBITCPChannelEx::GetPacketLength(packet, len, &measured) || measured != len)
                __builtin_trap();
            delivered += len;
        });
        if (ok && delivered + splitter.Buffered() != at + n) __builtin_trap();
    }
    return 0;
}

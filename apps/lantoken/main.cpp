// lantoken: prints the download URL of a file offered by the local HTTP server, with a token made
// from the offer's token key, so that curl can fetch it as a LAN device would:
//   curl -r 0-99 "$(lantoken 127.0.0.1 8082 <notify hex> <token key> [peer address])"
// The notify bytes and the token key are those of the offer's NFC notify. The token names the
// peer address given (by default this machine's local address).
#include <cstdio>
#include <string>

#include "litetransfer/transfer_file.h"
#include "platform/base/net.h"

int main(int argc, char** argv) {
    if (argc < 5 || argc > 6) {
        std::fprintf(stderr, "usage: %s <ip> <port> <notify hex> <token key> [peer ip]\n", argv[0]);
        return 2;
    }
    const uint32_t ip = vxnet_strtoip(argv[1]);
    const int port = std::atoi(argv[2]);
    const std::optional<CBIBuffer> notify = vx::FromHex(argv[3]);
    if (ip == 0 || port <= 0 || port > 65535 || !notify) {
        std::fprintf(stderr, "lantoken: bad address, port or notify hex\n");
        return 2;
    }
    if (argc == 6) vx::SetLocalIpOverride(vxnet_strtoip(argv[5]));
    vx::strutf8 url;
    if (!LiteTransfer::BuildLanUrl(CBIBuffer(std::string_view(argv[4])), *notify, ip,
                                   static_cast<uint16_t>(port), url)) {
        std::fprintf(stderr, "lantoken: the token cannot be made (the key must be 16 characters)\n");
        return 1;
    }
    std::printf("%s\n", url.c_str());
    return 0;
}

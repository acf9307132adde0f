// Feeds arbitrary request texts to the local server's checks (URI, notify, token, peer, Range)
// against one live offer, and to the Range readers of the base library. Logging is silenced.
#include <cstddef>
#include <cstdint>
#include <string>

#include "litetransfer/http/lt_http_server.h"
#include "platform/base/log.h"

namespace {

// Answers nothing; every session is unknown, so a request that passes is "sent" nowhere.
class NullHttpServer : public IHttpServer {
public:
    bool IsListening(uint16_t) override { return false; }
    uint16_t ListenInRange(uint16_t first, uint16_t) override { return first; }
    void ClosePort(uint16_t) override {}
    void SetListenNotify(uint16_t, CHttpListenSocketNotify*) override {}
    bool RegisterPrefix(uint16_t, const std::string&, CHttpRequestNotify*) override { return true; }
    void UnregisterPrefix(uint16_t, const std::string&) override {}
    void SendError(uint64_t, const std::string&, uint32_t) override {}
    bool SendFile(uint64_t, const std::string&, CHttpNotify*, std::unique_ptr<IVXStreamReader>) override {
        return false;
    }
    void CloseSession(uint64_t) override {}
    std::string GetPeerAddress(uint64_t) override { return "127.0.0.1"; }
};

CLTHttpServer& Server() {
    static NullHttpServer http;
    static CLTHttpServer* server = [] {
        auto* s = new CLTHttpServer(&http);
        CRefPtr<HCBlock> reader(new HCBlock(7));
        reader->SetMemory(vx::stream(std::string_view("offered")));
        vx::stream notify;
        vx::stream key;
        s->AddFile(7, reader, notify, key);
        return s;
    }();
    return *server;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string request(reinterpret_cast<const char*>(data), size);
    Server().OnRequest(1, request);
    uint64_t offset = 0;
    CHttpInfoParser::GetRange(request, offset);
    uint64_t first = 0;
    uint64_t last = 0;
    for (uint64_t fileSize : {0ULL, 1ULL, 1000ULL}) {
        if (CHttpInfoParser::GetByteRange(request, fileSize, first, last) ==
                CHttpInfoParser::RangeResult::kPart &&
            (first > last || last >= fileSize)) {
            __builtin_trap();
        }
    }
    return 0;
}

// libOstrel.so: the printer search library. Its one export, "FindPrinterInLan", sends the probe of
// probe_protocol.h to each target of the file "printer_probe_targets.txt" beside the library (found
// through dladdr, so each installation points it at its own printers) and collects answers for at
// most kCollectMs, or until every target answered: a bound well under its caller's 500 ms stop
// wait, on real time (the library is outside the host and its clock). It answers "addr;addr;"
// (UTF-8, at most kMaxAnswers addresses, owned by the library until the calling thread's next call)
// or null when no printer answered. Any thread; each call has its own socket.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "modules/ostrel/probe_protocol.h"

namespace {

constexpr int kCollectMs = 200;
constexpr size_t kMaxAnswers = 32;
constexpr const char* kTargetFile = "printer_probe_targets.txt";

std::string TargetFileText() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&TargetFileText), &info) == 0 || !info.dli_fname) return {};
    const std::filesystem::path file = std::filesystem::path(info.dli_fname).parent_path() / kTargetFile;
    std::ifstream in(file, std::ios::binary);
    std::string text(ostrel::kMaxTargetFile, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

std::string Nonce() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string nonce;
    for (int i = 0; i < 16; ++i) nonce += kHex[random() & 15];
    return nonce;
}

// The answers' addresses joined as "addr;addr;"; empty when none came.
std::string Search() {
    const std::vector<sockaddr_in> targets = ostrel::ReadTargets(TargetFileText());
    if (targets.empty()) return {};
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    const std::string nonce = Nonce();
    const std::string probe = ostrel::ProbeDatagram(nonce);
    for (const sockaddr_in& target : targets) {
        sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    }
    std::string answer;
    std::set<std::pair<uint32_t, uint16_t>> answered;
    size_t count = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCollectMs);
    while (count < kMaxAnswers && answered.size() < targets.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
        char datagram[ostrel::kMaxDatagram + 1];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got <= 0) continue;
        // Only an answer from a target counts, and each target once.
        bool fromTarget = false;
        for (const sockaddr_in& target : targets)
            fromTarget |= target.sin_addr.s_addr == from.sin_addr.s_addr && target.sin_port == from.sin_port;
        if (!fromTarget || !answered.insert({from.sin_addr.s_addr, from.sin_port}).second) continue;
        const std::optional<std::string> address =
            ostrel::ReadProbeAnswer(std::string_view(datagram, static_cast<size_t>(got)), nonce);
        if (!address) continue;
        answer += *address + ";";
        ++count;
    }
    close(fd);
    return answer;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const char* FindPrinterInLan() {
    thread_local std::string answer;
    answer = Search();
    return answer.empty() ? nullptr : answer.c_str();
}

/*
 * Builds and parses the one-line probe and answer datagrams and reads the target list. Both
 * datagram readers first pass through the same line check, then match a fixed prefix, and only
 * then look at the nonce and address. A datagram is accepted whole or not at all, while a bad
 * target line is skipped and the rest of the list still counts.
 */
#include "modules/ostrel/probe_protocol.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace ostrel {
namespace {

constexpr std::string_view kProbe = "NEXPRN/1 PROBE ";
constexpr std::string_view kHere = "NEXPRN/1 HERE ";
constexpr size_t kNonceLength = 16;

// Lowercase only, so a nonce with capital digits is refused.
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
// Leaves out ";" and the space, so an accepted address cannot break up the "addr;addr;" list the
// search builds.
bool IsAddressChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == ':' || c == '[' || c == ']';
}
bool IsNonce(std::string_view text) {
    return text.size() == kNonceLength && std::all_of(text.begin(), text.end(), IsHex);
}

// The datagram without its one closing line feed; nothing when it is not one bounded line.
std::optional<std::string_view> Line(std::string_view datagram) {
    if (datagram.size() > kMaxDatagram || datagram.empty() || datagram.back() != '\n') return std::nullopt;
    datagram.remove_suffix(1);
    if (datagram.find('\n') != std::string_view::npos) return std::nullopt;
    return datagram;
}

}  // namespace

// The nonce is not checked here; one of the wrong form gives a datagram that ReadProbe refuses.
std::string ProbeDatagram(std::string_view nonce) { return std::string(kProbe) + std::string(nonce) + "\n"; }

std::string AnswerDatagram(std::string_view nonce, std::string_view address) {
    return std::string(kHere) + std::string(nonce) + " " + std::string(address) + "\n";
}

std::optional<std::string> ReadProbe(std::string_view datagram) {
    const std::optional<std::string_view> line = Line(datagram);
    if (!line || line->substr(0, kProbe.size()) != kProbe) return std::nullopt;
    // The prefix matched, so the line is at least that long and this substr cannot start past its
    // end.
    const std::string_view nonce = line->substr(kProbe.size());
    if (!IsNonce(nonce)) return std::nullopt;
    return std::string(nonce);
}

std::optional<std::string> ReadProbeAnswer(std::string_view datagram, std::string_view nonce) {
    const std::optional<std::string_view> line = Line(datagram);
    if (!line || line->substr(0, kHere.size()) != kHere) return std::nullopt;
    std::string_view rest = line->substr(kHere.size());
    // The size test comes first: it guarantees a character at index kNonceLength for the space
    // test.
    if (rest.size() <= kNonceLength || rest.substr(0, kNonceLength) != nonce || rest[kNonceLength] != ' ')
        return std::nullopt;
    const std::string_view address = rest.substr(kNonceLength + 1);
    if (address.empty() || address.size() > kMaxAddress || !std::all_of(address.begin(), address.end(), IsAddressChar))
        return std::nullopt;
    return std::string(address);
}

std::vector<sockaddr_in> ReadTargets(std::string_view text) {
    std::vector<sockaddr_in> targets;
    text = text.substr(0, kMaxTargetFile);
    while (!text.empty() && targets.size() < kMaxTargets) {
        // Without a further line feed, find gives npos and the minimum makes the rest of the text
        // the last line.
        const size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // Drops the line and its line feed before any `continue`, so a skipped line still moves
        // the loop on. The minimum covers a last line without a line feed.
        text.remove_prefix(std::min(end + 1, text.size()));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const size_t colon = line.rfind(':');
        if (colon == std::string_view::npos) continue;
        // inet_pton needs a terminated string, which a view into the text is not.
        const std::string host(line.substr(0, colon));
        const std::string_view portText = line.substr(colon + 1);
        unsigned port = 0;
        const auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        // The number must fill the whole port text, so "9x" fails although from_chars reads 9 from
        // it. Host names fail in inet_pton, which takes only numeric addresses and does no lookup.
        if (ec != std::errc() || ptr != portText.data() + portText.size() || port == 0 || port > 65535 ||
            inet_pton(AF_INET, host.c_str(), &target.sin_addr) != 1) {
            continue;
        }
        target.sin_port = htons(static_cast<uint16_t>(port));
        targets.push_back(target);
    }
    return targets;
}

}  // namespace ostrel

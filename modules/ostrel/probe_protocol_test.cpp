/*
 * Covers the protocol's readers, mostly by feeding them what the builders produce. Since the
 * builders check nothing, they also serve to make the malformed datagrams that the readers must
 * refuse.
 */
#include "modules/ostrel/probe_protocol.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

constexpr std::string_view kNonce = "0123456789abcdef";

TEST(ProbeProtocolTest, AnAnswerCountsOnlyForItsProbeAndWithAHostAddress) {
    struct Case {
        std::string datagram;
        std::optional<std::string> address;
    };
    // Exactly kMaxAddress characters must pass, and one more must fail.
    const std::string longest(kMaxAddress, 'a');
    const Case cases[] = {
        {AnswerDatagram(kNonce, "127.0.0.1:8080"), "127.0.0.1:8080"},
        {AnswerDatagram(kNonce, "[::1]:631"), "[::1]:631"},
        {AnswerDatagram(kNonce, longest), longest},
        {AnswerDatagram(kNonce, longest + "a"), std::nullopt},
        {AnswerDatagram("fedcba9876543210", "127.0.0.1"), std::nullopt},  // another probe's
        {AnswerDatagram(kNonce, "a;b"), std::nullopt},                     // would split the list
        {AnswerDatagram(kNonce, "h/x"), std::nullopt},
        {AnswerDatagram(kNonce, ""), std::nullopt},
        {"NEXPRN/1 HERE 0123456789abcdef 127.0.0.1", std::nullopt},  // no line end
        {AnswerDatagram(kNonce, "h") + "x\n", std::nullopt},          // two lines
        {ProbeDatagram(kNonce), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadProbeAnswer(c.datagram, kNonce), c.address) << c.datagram;
}

TEST(ProbeProtocolTest, AProbeCarriesSixteenHexDigits) {
    EXPECT_EQ(ReadProbe(ProbeDatagram(kNonce)), std::string(kNonce));
    // The bad ones are a short nonce, capital hex digits, a second line feed and an answer in
    // place of a probe.
    for (const std::string bad : {ProbeDatagram("0123"), ProbeDatagram("0123456789ABCDEF"), ProbeDatagram(kNonce) + "\n",
                                  AnswerDatagram(kNonce, "h")}) {
        EXPECT_FALSE(ReadProbe(bad)) << bad;
    }
}

TEST(ProbeProtocolTest, TheTargetFileListsIPv4AddressesWithPorts) {
    const std::vector<sockaddr_in> targets =
        ReadTargets("# printers\n127.0.0.1:5353\r\n\n127.0.0.2:0\nhost:80\n127.0.0.3\n127.0.0.4:70000\n127.0.0.5:9x\n"
                    "127.0.0.6:631 \n");
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(ntohs(targets[0].sin_port), 5353);
    EXPECT_EQ(ntohl(targets[1].sin_addr.s_addr), 0x7F000006u);
    std::string many;
    // Forty lines of 15 bytes are 600 bytes, well under kMaxTargetFile, so it is the target count
    // that stops the reader.
    for (int i = 0; i < 40; ++i) many += "127.0.0.1:" + std::to_string(1000 + i) + "\n";
    EXPECT_EQ(ReadTargets(many).size(), kMaxTargets);
}

}  // namespace
}  // namespace ostrel

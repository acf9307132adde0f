// The printer search's own datagram protocol, as the library and the simulated printers speak it
// (UDP, one line each): the probe "NEXPRN/1 PROBE <nonce>\n" and the answer
// "NEXPRN/1 HERE <nonce> <address>\n", where the nonce is 16 hex digits the probe chose and the
// address is the printer's host[:port] (letters, digits, ".", "-", ":", "[" and "]", at most 64
// characters). The target list is the library's small text file: one IPv4 "a.b.c.d:port" a line,
// "#" lines and blank lines skipped, at most kMaxTargets taken. Bytes from the network: every reader
// is bounded and answers nothing for anything else. Pure functions, any thread.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

inline constexpr size_t kMaxTargets = 16;
inline constexpr size_t kMaxDatagram = 512;
inline constexpr size_t kMaxAddress = 64;
inline constexpr size_t kMaxTargetFile = 4096;

std::string ProbeDatagram(std::string_view nonce);
// The address of an answer to the probe with `nonce`; nothing for any other datagram.
std::optional<std::string> ReadProbeAnswer(std::string_view datagram, std::string_view nonce);
// The nonce of a probe; nothing for any other datagram (the responder's reader).
std::optional<std::string> ReadProbe(std::string_view datagram);
std::string AnswerDatagram(std::string_view nonce, std::string_view address);
std::vector<sockaddr_in> ReadTargets(std::string_view text);

}  // namespace ostrel

// How the host's CS service carries one command-985 request bag and its answer over its
// connection. Big-endian; strings are UTF-8 with a u16 length, byte fields have a u32 length:
//   request: u16 "wCsCmdNo:" · u16 "wCSSeq" · u8 "cRetryLimit" · u32 "dwRetryInterval" ·
//            str "string_service_cmd" · u32 "uint32_seq" · bytes "bytes_body" ·
//            u8 has-skey [str "string_skey"] · u8 has-tinyid [u64 "uint64_tinyid" · bytes "bytes_tinyid_a2"]
//   answer:  i32 "int32_ret" · u8 has-body [bytes "bytes_body"]
// The peer (sim/) reads requests and writes answers on its own. Decoding is bounds-checked: short
// or overlong input gives nothing. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct IMVData;

namespace host {

struct CSRequestFields {
    uint16_t wCsCmdNo = 0;
    uint16_t wCSSeq = 0;
    uint8_t cRetryLimit = 0;
    uint32_t dwRetryInterval = 0;
    std::string strServiceCmd;
    uint32_t dwSeq = 0;
    std::vector<uint8_t> body;
    std::optional<std::string> skey;
    std::optional<uint64_t> tinyId;
    std::vector<uint8_t> a2;
};

struct CSAnswerFields {
    int32_t nRet = 0;
    std::optional<std::vector<uint8_t>> body;
};

// The fields of a request bag; nothing when "wCsCmdNo:" or "wCSSeq" is missing.
std::optional<CSRequestFields> ReadCSRequest(IMVData* request);
std::vector<uint8_t> EncodeCSRequest(const CSRequestFields& fields);
std::optional<CSAnswerFields> DecodeCSAnswer(const std::vector<uint8_t>& bytes);

}  // namespace host

// System data the host fetches from the back end: the host link carries requests and answers
// only, so the host asks with "host.sysdata.poll" for the records queued for the account. The
// answer (big-endian): u16 count; per record u16 type · u32 subtype · u32 length · body. A record
// whose kind the host converts (cs_proto_tables.h) is raised as {B588E3EA} on the main loop with an
// empty head bag and the body as its bag tree; any other record, or a body the converter refuses,
// is logged and dropped. Decoding is bounds-checked. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace host {

class HostContext;

inline constexpr const char* kSysDataPollCmd = "host.sysdata.poll";

struct SysDataRecord {
    uint16_t type = 0;
    uint32_t subtype = 0;
    std::vector<uint8_t> body;
};

// Nothing for bytes that are not a whole answer.
std::optional<std::vector<SysDataRecord>> DecodeSysDataPollAnswer(const uint8_t* data, size_t size);
// The number of records raised.
size_t RaiseSysDataRecords(HostContext* context, const std::vector<SysDataRecord>& records);

}  // namespace host

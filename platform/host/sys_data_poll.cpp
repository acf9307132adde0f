/*
 * Turns the bytes of a poll answer into records, then raises those records one by one. Decoding is
 * all or nothing, while raising skips a record that fails and goes on with the rest.
 */
#include "platform/host/sys_data_poll.h"

#include "platform/base/log.h"
#include "platform/host/cs_proto_tables.h"
#include "platform/host/proto_data_source.h"

namespace host {
namespace {
constexpr const char* kTag = "host.sysdata";
}  // namespace

std::optional<std::vector<SysDataRecord>> DecodeSysDataPollAnswer(const uint8_t* data, size_t size) {
    size_t left = size;
    // Reads a big-endian number and moves `data` and `left` on together: 01 02 gives 0x0102, or
    // 258. When too few bytes are left it fails and consumes nothing.
    auto get = [&](int bytes, uint64_t& v) {
        if (left < static_cast<size_t>(bytes)) return false;
        v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | data[i];
        data += bytes;
        left -= bytes;
        return true;
    };
    uint64_t count = 0;
    if (!get(2, count)) return std::nullopt;
    std::vector<SysDataRecord> records;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t type = 0, subtype = 0, len = 0;
        // `len` is compared with `left` before the body is copied, so the range below stays inside
        // the buffer.
        if (!get(2, type) || !get(4, subtype) || !get(4, len) || len > left) return std::nullopt;
        records.push_back({static_cast<uint16_t>(type), static_cast<uint32_t>(subtype), {data, data + len}});
        data += len;
        left -= len;
    }
    // Bytes after the last record void the whole answer. A count of zero with nothing behind it is
    // valid and gives an empty list.
    if (left != 0) return std::nullopt;
    return records;
}

size_t RaiseSysDataRecords(HostContext* context, const std::vector<SysDataRecord>& records) {
    size_t raised = 0;
    for (const SysDataRecord& r : records) {
        const ProtoMessage* message = FindSysDataMessage(r.type, r.subtype);
        CComPtr<IMVData> body = message ? DecodeProtoBag(r.body.data(), r.body.size(), *message) : CComPtr<IMVData>();
        CComPtr<IMVData> head;
        // No body means the kind is unknown or the converter refused the bytes; the head bag is
        // then not even created.
        if (!body || FAILED(Util::Data::CreateMVData(&head))) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "system data 0x%X/0x%X of %zu bytes dropped", r.type, r.subtype,
                     r.body.size());
            continue;
        }
        // A record that could not be raised is left out of the count, so the result may be below
        // records.size().
        if (RaiseSysProtoData(context, r.type, r.subtype, head, body)) ++raised;
    }
    return raised;
}

}  // namespace host

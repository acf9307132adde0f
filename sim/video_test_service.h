// The back end's side of the video-quality test: it orders tests (a command queued as system data of
// type 0x210 and subtype 0x34 for the account, which the host fetches with "host.sysdata.poll") and
// takes the host's cmd0x418 reports (link command "host.cs.1048": u16 CS sequence · the ReqBody's
// protobuf bytes), decoding them with the classes generated from the schema, not with the host's
// converter; each is recorded and handed to the report callback. Its answer is the host CS answer
// encoding: i32 0 and no body, or -1 for a report it cannot read.
// The poll's answer (big-endian): u16 count; per record u16 type · u32 subtype · u32 length · body,
// oldest first. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/host/proto/cmd0x418.pb.h"
#include "platform/host/proto/msgtype0x210_submsgtype0x34.pb.h"
#include "sim/backend.h"

namespace sim {

inline constexpr const char* kSysDataPollCmd = "host.sysdata.poll";
inline constexpr const char* kCmd0x418LinkCmd = "host.cs.1048";

class VideoTestService {
public:
    using Report = morvane::im::cs::cmd0x418::ReqBody;
    using Command = morvane::im::s2c::msgtype0x210::submsgtype0x34::MsgBody;

    // Registers both commands in `backend`.
    explicit VideoTestService(Backend& backend);

    // Queues a test command for the host's next poll.
    void Order(const Command& command);
    // Queues any system-data record (tests of other kinds).
    void QueueSysData(uint16_t type, uint32_t subtype, const CBIBuffer& body);
    // Called on the link's thread for each report, after it was recorded.
    void SetOnReport(std::function<void(const Report&)> fn);
    std::vector<Report> Reports() const;

private:
    CBIBuffer DrainSysData();
    std::optional<CBIBuffer> TakeReport(const SimRequest& request);

    mutable std::mutex m_mutex;
    std::vector<std::tuple<uint16_t, uint32_t, CBIBuffer>> m_sysData;
    std::vector<Report> m_reports;
    std::function<void(const Report&)> m_onReport;
};

// One line of what a report says: its subcommand and every field it carries, in field order.
std::string DescribeReport(const VideoTestService::Report& report);

}  // namespace sim

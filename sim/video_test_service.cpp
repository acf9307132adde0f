/*
 * Plays the server side of a video test. Order and QueueSysData put messages in m_sysData, and the
 * poll handler hands over the whole queue in one answer, so an order waits for the next poll. The
 * report handler parses what comes back, stores it, passes it to the callback and answers with a
 * result code. m_mutex guards the queue, the reports and the callback. DescribeReport stands apart
 * and turns a report into readable text.
 */
#include "sim/video_test_service.h"

#include <sstream>

#include "platform/base/log.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.videotest";

// Appends the low bytes of v, highest first: Put(out, 0x210, 2) appends 02 10. Higher bits are
// dropped, so the value must fit the width.
void Put(CBIBuffer& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.Append(static_cast<uint8_t>(v >> (8 * i)));
}

// A 4-byte result and one zero byte: -1 goes out as FF FF FF FF 00.
CBIBuffer Answer(int32_t ret) {
    CBIBuffer out;
    Put(out, static_cast<uint32_t>(ret), 4);
    out.Append(static_cast<uint8_t>(0));
    return out;
}

}  // namespace

// Both handlers hold this, so the service must stay alive as long as the back end may call them.
VideoTestService::VideoTestService(Backend& backend) {
    backend.SetHandler(kSysDataPollCmd, [this](const SimRequest&) -> std::optional<CBIBuffer> { return DrainSysData(); });
    backend.SetHandler(kCmd0x418LinkCmd, [this](const SimRequest& r) { return TakeReport(r); });
}

void VideoTestService::Order(const Command& command) {
    const std::string bytes = command.SerializeAsString();
    QueueSysData(0x210, 0x34, CBIBuffer(std::string_view(bytes)));
}

void VideoTestService::QueueSysData(uint16_t type, uint32_t subtype, const CBIBuffer& body) {
    std::lock_guard lock(m_mutex);
    m_sysData.emplace_back(type, subtype, body);
}

void VideoTestService::SetOnReport(std::function<void(const Report&)> fn) {
    std::lock_guard lock(m_mutex);
    m_onReport = std::move(fn);
}

std::vector<VideoTestService::Report> VideoTestService::Reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
}

CBIBuffer VideoTestService::DrainSysData() {
    std::vector<std::tuple<uint16_t, uint32_t, CBIBuffer>> records;
    {
        std::lock_guard lock(m_mutex);
        // Swapping empties the queue under the lock, so a record goes out in one poll only, and
        // building the answer doesn't hold up QueueSysData.
        records.swap(m_sysData);
    }
    CBIBuffer out;
    // The count comes first, then type, subtype, length and body per record: one record with a
    // 3-byte body makes 2 + 10 + 3 = 15 bytes. An empty queue is still answered, with a count of
    // 0.
    Put(out, records.size(), 2);
    for (const auto& [type, subtype, body] : records) {
        Put(out, type, 2);
        Put(out, subtype, 4);
        Put(out, body.GetSize(), 4);
        out.Append(body);
    }
    return out;
}

std::optional<CBIBuffer> VideoTestService::TakeReport(const SimRequest& request) {
    Report report;
    const CBIBuffer& body = request.bufBody;
    // The message starts after two leading bytes. The size test comes first, since size - 2 would
    // wrap around for a shorter body.
    if (body.GetSize() < 2 || !report.ParseFromArray(body.GetBuffer() + 2, static_cast<int>(body.GetSize() - 2))) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "unreadable cmd0x418 report (%zu bytes)", body.GetSize());
        return Answer(-1);
    }
    std::function<void(const Report&)> onReport;
    {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(report);
        // Copied under the lock and called after its release, so the callback may use this service
        // without locking m_mutex twice. The report is stored by then, so Reports() includes it.
        onReport = m_onReport;
    }
    if (onReport) onReport(report);
    return Answer(0);
}

std::string DescribeReport(const VideoTestService::Report& report) {
    std::ostringstream out;
    out << "cmd0x418 subcmd " << report.msg_cs_head().uint32_subcmd();
    if (report.has_msg_subcmd_0x1_body()) {
        const auto& b = report.msg_subcmd_0x1_body();
        out << ": AV session end, media type " << b.uint32_media_type() << ", duration " << b.uint32_duration()
            << ", wireless " << b.uint32_is_wireless() << ", os \"" << b.str_os() << "\"";
    }
    if (report.has_msg_subcmd_0x2_body()) {
        const auto& b = report.msg_subcmd_0x2_body();
        out << ": result " << b.enum_result() << ", protocol " << b.uint32_protocol() << ", use method "
            << b.uint32_use_method() << ", sendback " << b.bytes_sendback().size() << " bytes";
        if (b.has_uint32_sucess_num()) out << ", success on try " << b.uint32_sucess_num();
        out << ", os \"" << b.str_os() << "\"";
        // Flow method 1 selects the upload figures, any other value the download ones. The
        // resolution holds width in the high 16 bits and height in the low ones: 0x050002D0 prints
        // as 1280x720.
        if (b.uint32_flow_method() == 1) {
            out << ", upload: " << b.uint32_flow_upload_frame_cnt() << " video frames, " << b.uint32_flow_upload_size()
                << " bytes in " << b.uint32_flow_upload_duration() << " ms, " << b.uint32_flow_frame_rate()
                << " fps, " << (b.uint32_flow_video_resolution() >> 16) << "x"
                << (b.uint32_flow_video_resolution() & 0xFFFF) << ", audio " << b.uint32_flow_audio_samplerate()
                << " Hz, lost " << b.uint32_flow_frameloss_cnt() << ", download " << b.uint32_download_time() << " ms";
        } else {
            out << ", http code " << b.uint32_httpcode() << ", " << b.uint32_pkg_size() << " bytes, first frame after "
                << b.uint32_first_frame_delay() << " ms, played " << b.uint32_play_duration() << " ms, stuck "
                << b.uint32_stuck_cnt() << " times";
        }
    }
    if (report.has_msg_subcmd_0x3_body()) {
        const auto& b = report.msg_subcmd_0x3_body();
        out << ": upload heartbeat, frame time " << b.uint32_frame_time() << ", interval "
            << b.uint32_upload_heart_interval();
    }
    return out.str();
}

}  // namespace sim

/*
 * Records batches of message keys sent by the client and confirms each with the number of keys
 * read. ReadBatch turns the body into keys without touching shared state; Handle then takes the
 * lock to count a bad batch or store a good one. While silent, batches are still stored but get no
 * answer.
 */
#include "sim/backend_read_report.h"

#include "platform/base/log.h"
#include "sim/wire.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.read_report";

// A batch is taken whole or not at all: an empty body, a field other than 1 or one unreadable key
// rejects it.
std::optional<std::vector<DeletedMsgKey>> ReadBatch(const CBIBuffer& body) {
    auto fields = ParseMessage(body);
    if (!fields || fields->empty()) return std::nullopt;
    std::vector<DeletedMsgKey> keys;
    for (const WireField& field : *fields) {
        if (field.dwNumber != 1 || !field.bBytes) return std::nullopt;
        auto inner = ParseMessage(field.bufBytes);
        if (!inner) return std::nullopt;
        // A key part that is absent reads as 0 and does not spoil the batch.
        auto value = [&](uint32_t number) {
            const WireField* f = Find(*inner, number, false);
            return f ? f->ddwValue : 0;
        };
        keys.push_back(
            {value(1), value(2), static_cast<uint32_t>(value(3)), static_cast<uint32_t>(value(4)), value(5)});
    }
    return keys;
}

}  // namespace

ReadReportService::ReadReportService(Backend& backend) {
    backend.SetHandler(kDeleteMsgCommand, [this](const SimRequest& r) { return Handle(r); });
}

void ReadReportService::SetSilent(bool silent) {
    std::lock_guard lock(m_mutex);
    m_bSilent = silent;
}

std::vector<std::vector<DeletedMsgKey>> ReadReportService::Batches() const {
    std::lock_guard lock(m_mutex);
    return m_vecBatches;
}

uint32_t ReadReportService::GetMalformedCount() const {
    std::lock_guard lock(m_mutex);
    return m_dwMalformed;
}

std::optional<CBIBuffer> ReadReportService::Handle(const SimRequest& request) {
    auto keys = ReadBatch(request.bufBody);
    std::lock_guard lock(m_mutex);
    if (!keys) {
        ++m_dwMalformed;
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "malformed read report seq[%u]: no answer",
                 request.dwSeqWord);
        return std::nullopt;
    }
    m_vecBatches.push_back(std::move(*keys));
    if (m_bSilent) return std::nullopt;
    CBIBuffer reply;
    PutVarintField(reply, 1, 0);
    // Counted from the stored batch because keys has been moved from; three keys give {1: 0, 2:
    // 3}.
    PutVarintField(reply, 2, m_vecBatches.back().size());
    return reply;
}

}  // namespace sim

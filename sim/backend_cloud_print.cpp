/*
 * Simulates a cloud printer behind a service command it shares with an earlier handler. Print and
 * state commands are unpacked, recorded, shown to an observer and answered from settings the test
 * can change; other commands go to the earlier handler. Notices travel the other way, built here
 * and pushed through the device service. One mutex guards settings, counters and records, and is
 * released before the observer or the earlier handler is called.
 */
#include "sim/backend_cloud_print.h"

#include "platform/base/log.h"
#include "sim/wire.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.cloud_print";
constexpr uint32_t kSubTypePrintNotice = 0x10;

// Takes an optional so that calls can be nested: one missing or unparsable level makes every
// deeper one come out as nothing.
std::optional<std::vector<WireField>> Sub(const std::optional<std::vector<WireField>>& fields,
                                          uint32_t number) {
    const WireField* field = fields ? Find(*fields, number, true) : nullptr;
    if (!field) return std::nullopt;
    return ParseMessage(field->bufBytes);
}

}  // namespace

CloudPrintService::CloudPrintService(Backend& backend, DeviceService& devices)
    : m_devices(devices), m_other(backend.GetHandler(kCloudPrintCommand)) {
    backend.SetHandler(kCloudPrintCommand, [this](const SimRequest& r) { return Handle(r); });
}

void CloudPrintService::SetPrintError(uint32_t error) {
    std::lock_guard lock(m_mutex);
    m_dwPrintError = error;
}

void CloudPrintService::SetState(uint32_t state) {
    std::lock_guard lock(m_mutex);
    m_dwState = state;
}

void CloudPrintService::SetSilent(bool silent) {
    std::lock_guard lock(m_mutex);
    m_bSilent = silent;
}

void CloudPrintService::SetObserver(std::function<void(const PrintCommand&)> observer) {
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

std::vector<PrintCommand> CloudPrintService::Commands() const {
    std::lock_guard lock(m_mutex);
    return m_vecCommands;
}

uint32_t CloudPrintService::GetMalformedCount() const {
    std::lock_guard lock(m_mutex);
    return m_dwMalformed;
}

std::optional<CBIBuffer> CloudPrintService::Handle(const SimRequest& request) {
    const auto root = ParseMessage(request.bufBody);
    const auto body = Sub(Sub(root, 1), 2);
    const auto command = body ? Sub(body, 2) : std::nullopt;
    const auto inner = command ? Sub(command, 2) : std::nullopt;
    const int32_t cmd = command ? static_cast<int32_t>(VarintOf(*command, 1)) : 0;
    // A message with no readable command has cmd 0 and is passed on too. Without an earlier
    // handler it falls through and is counted as malformed.
    if (m_other && cmd != 202 && cmd != 203) return m_other(request);
    std::unique_lock lock(m_mutex);
    if (!inner || (cmd != 202 && cmd != 203)) {
        ++m_dwMalformed;
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "malformed cloud-print command seq[%u]: no answer",
                 request.dwSeqWord);
        return std::nullopt;
    }
    PrintCommand recorded;
    recorded.nCmd = cmd;
    CBIBuffer innerAnswer;
    uint32_t error = 0;
    if (cmd == 202) {
        recorded.strSerialNum = TextOf(*inner, 1);
        recorded.dwProductId = static_cast<uint32_t>(VarintOf(*inner, 2));
        recorded.u64Din = VarintOf(*inner, 3);
        // Each field adds an entry, so positions are fixed: vecTexts[0] is field 4, and
        // vecWords[0] below is field 7.
        for (uint32_t field = 4; field <= 6; ++field) recorded.vecTexts.push_back(TextOf(*inner, field));
        for (uint32_t field = 7; field <= 16; ++field) {
            recorded.vecWords.push_back(static_cast<uint32_t>(VarintOf(*inner, field)));
        }
        error = m_dwPrintError;
        PutVarintField(innerAnswer, 1, recorded.u64Din);
        // The job number rises even when a print error is set, so the first print is "job-1" and
        // the second "job-2" whatever their results.
        PutBytesField(innerAnswer, 2, CBIBuffer(std::string_view("job-" + std::to_string(++m_dwJobs))));
    } else {
        // A state query carries the din in field 1, where a print has the serial number.
        recorded.u64Din = VarintOf(*inner, 1);
        recorded.dwProductId = static_cast<uint32_t>(VarintOf(*inner, 2));
        PutVarintField(innerAnswer, 1, recorded.u64Din);
        PutVarintField(innerAnswer, 2, m_dwState);
    }
    m_vecCommands.push_back(recorded);
    // Both are copied under the lock, and the state or error was read above. An observer may
    // therefore call the setters without deadlock, but they affect only later commands.
    const bool silent = m_bSilent;
    const std::function<void(const PrintCommand&)> observer = m_observer;
    lock.unlock();
    // Runs before the silent check, so unanswered commands are observed as well.
    if (observer) observer(recorded);
    if (silent) return std::nullopt;
    CBIBuffer answer;
    PutVarintField(answer, 1, 0);
    PutVarintField(answer, 2, error);
    PutBytesField(answer, 3, innerAnswer);
    CBIBuffer result;
    PutVarintField(result, 1, 0);
    CBIBuffer reply;
    PutBytesField(reply, 1, result);
    PutBytesField(reply, 2, answer);
    return reply;
}

void CloudPrintService::PushNotice(uint64_t din, uint32_t productId, uint32_t kind, const std::string& jobId,
                                   uint32_t value, uint64_t sender) {
    CBIBuffer inner;
    PutBytesField(inner, 1, CBIBuffer(std::string_view(jobId)));
    PutVarintField(inner, 2, value);
    PutVarintField(inner, 3, productId);
    PutVarintField(inner, 4, din);
    CBIBuffer notice;
    PutVarintField(notice, 1, kind);
    PutBytesField(notice, 2, inner);
    // Only the route's sender changes. With din 5 and sender 9 the push comes from 9 while field 4
    // of the notice still says 5.
    m_devices.PushMessage(sender == 0 ? din : sender, kSubTypePrintNotice, notice);
}

}  // namespace sim

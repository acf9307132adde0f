/*
 * Turns the CPU counters of /proc/stat into a busy share by comparing each reading with the one
 * kept from the call before. Queued figures go out first and leave the kept reading alone, so the
 * next measured share also covers the time spent answering them. One mutex guards the queue and
 * the kept readings of all meters.
 */
#include "modules/korvelo/load_meter.h"

#include <deque>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/base/log.h"
#include "platform/base/system_files.h"

namespace korvelo {
namespace {

constexpr const char* kTag = "Korvelo";

std::mutex g_mutex;
std::deque<uint32_t> g_queued;  // under g_mutex

std::optional<LoadMeter::CpuTotals> Sample() {
    const std::optional<std::string> stat = vx::ReadSystemFile("/proc/stat");
    return stat ? LoadMeter::ParseProcStat(*stat) : std::nullopt;
}

}  // namespace

LoadMeter::LoadMeter() : m_last(Sample()) {}

std::optional<LoadMeter::CpuTotals> LoadMeter::ParseProcStat(const std::string& text) {
    std::istringstream line(text.substr(0, text.find('\n')));
    std::string name;
    if (!(line >> name) || name != "cpu") return std::nullopt;
    CpuTotals totals;
    uint64_t value = 0;
    for (int field = 0; field < 10 && line >> value; ++field) {
        // Fields 8 and 9 (guest time) are counted in user time already.
        if (field >= 8) continue;
        // An unsigned sum that comes out smaller than before has wrapped, so the line is refused.
        if (totals.total + value < totals.total) return std::nullopt;
        totals.total += value;
        if (field != 3 && field != 4) totals.busy += value;  // idle, I/O wait
    }
    if (totals.total == 0) return std::nullopt;
    return totals;
}

HRESULT LoadMeter::ReportLoad(uint32_t* word) {
    if (!word) return E_POINTER;
    std::lock_guard lock(g_mutex);
    if (!g_queued.empty()) {
        *word = g_queued.front();
        g_queued.pop_front();
        return S_OK;
    }
    const std::optional<CpuTotals> now = Sample();
    if (!now) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "/proc/stat cannot be read: no load figure");
        return E_FAIL;
    }
    const std::optional<CpuTotals> last = m_last;
    m_last = now;
    // The new reading is already kept, so even an S_FALSE call moves the base. This check also
    // keeps the division below from a zero total.
    if (!last || now->total <= last->total || now->busy < last->busy) return S_FALSE;
    // From 200 busy of 1000 to 400 of 1400, the share is 200 * 10000 / 400 = 5000. The minimum
    // caps it at kFullLoad when idle or wait counters fall and busy grows more than the total.
    const uint64_t busy = now->busy - last->busy;
    const uint64_t total = now->total - last->total;
    *word = static_cast<uint32_t>(std::min<uint64_t>(busy, total) * kFullLoad / total);
    return S_OK;
}

void LoadMeter::QueueFigure(uint32_t figure) {
    std::lock_guard lock(g_mutex);
    g_queued.push_back(figure);
}

}  // namespace korvelo

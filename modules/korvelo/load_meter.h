// LoadMeter: the module's meter over the first line of /proc/stat (read under the system root of
// platform/base system_files.h): busy is every CPU time but idle and I/O wait. Figures queued by
// tests go first. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>

#include "modules/korvelo/load_meter_interface.h"
#include "platform/com/host_object.h"

namespace korvelo {

class LoadMeter final : public com::HostObject<ILoadMeter> {
public:
    LoadMeter();
    HRESULT ReportLoad(uint32_t* word) override;

    // The module's test hook.
    static void QueueFigure(uint32_t figure);

    struct CpuTotals {
        uint64_t busy = 0;
        uint64_t total = 0;
    };
    // The totals of a /proc/stat text; nothing when its first line is not the all-CPU line.
    static std::optional<CpuTotals> ParseProcStat(const std::string& text);

private:
    std::optional<CpuTotals> m_last;  // under the meter's lock
};

}  // namespace korvelo

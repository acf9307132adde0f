// The back end's read-report service ("PbMessageSvc.PbDeleteMsg"): reads each confirmation request
// by hand from the wire layout ({1: key}* with key {1: from, 2: to, 3: type, 4: seq, 5: uid}),
// records it as one batch and answers {1: 0, 2: number of keys}, or stays silent so the client's request
// times out. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/backend.h"

namespace sim {

inline constexpr const char* kDeleteMsgCommand = "PbMessageSvc.PbDeleteMsg";

struct DeletedMsgKey {
    uint64_t ddwFromUin = 0;
    uint64_t ddwToUin = 0;
    uint32_t dwMsgType = 0;
    uint32_t dwMsgSeq = 0;
    uint64_t ddwMsgUid = 0;
    bool operator==(const DeletedMsgKey&) const = default;
};

class ReadReportService {
public:
    explicit ReadReportService(Backend& backend);

    // Applies to the requests that arrive after it.
    void SetSilent(bool silent);
    // Well-formed requests in arrival order, each the keys it confirmed (answered or not).
    std::vector<std::vector<DeletedMsgKey>> Batches() const;
    uint32_t GetMalformedCount() const;

private:
    std::optional<CBIBuffer> Handle(const SimRequest& request);

    mutable std::mutex m_mutex;
    std::vector<std::vector<DeletedMsgKey>> m_vecBatches;
    uint32_t m_dwMalformed = 0;
    bool m_bSilent = false;
};

}  // namespace sim

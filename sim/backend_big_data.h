// The back end's big-data service as the host's link carries it (command "host.bigdata", encoding
// in README.md). The request text is the JSON the plug-in wrote; its "cmd" names the call.
// "CommDevSvr.deviceInfo" answers for a device of the database with "int64_ret" 0 and the text
// {"dev_sn", "device_name", "device_type", "din", "product_id"} (the din as decimal text), and with
// kSimNoSuchDevice for a din it does not know; an answer set for a din replaces that (a back end
// that answers another device, bad text or an error). Another command answers -1 with an error
// text; a request it cannot read gets no answer. Thread-safe as the back end is.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/backend.h"
#include "sim/device_database.h"

namespace sim {

struct SimBigDataAnswer {
    int64_t nRet = 0;
    std::string strRspData;
    std::string strErrMsg;
};

class BigDataService {
public:
    // Both outlive the service's use.
    BigDataService(Backend& backend, const DeviceDatabase& devices);
    void SetAnswer(uint64_t din, SimBigDataAnswer answer);
    // The request texts in arrival order.
    std::vector<std::string> Requests() const;

private:
    std::optional<CBIBuffer> Handle(const SimRequest& request);
    SimBigDataAnswer DeviceInfo(const std::string& din) const;

    const DeviceDatabase& m_devices;
    mutable std::mutex m_mutex;
    std::map<uint64_t, SimBigDataAnswer> m_mapAnswers;
    std::vector<std::string> m_vecRequests;
};

}  // namespace sim

// The back end's cloud print ("im_msg.open_smart_c2s") and its simulated print notices. The handler
// reads the client's raw CS message by hand (root 1 = {1 head, 2 body block {2: command}}), where the
// command is {1: 202 print or 203 state query, 2: inner}; a print is answered {1: 0, 2: error, 3:
// {1: din, 2: job id}}, a state query {1: 0, 2: 0, 3: {1: din, 2: state}}, both inside the send
// reply {1: {1: 0}, 2: answer}. Notices {1: 200 progress or 201 status, 2: {1: job id, 2: value, 3:
// product id, 4: din}} are pushed as CC messages of sub type 0x10 through the device service.
// The smart-device service's other commands on the same service command (the device database's
// network-link query) go to the handler it had before. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/backend.h"
#include "sim/backend_devices.h"

namespace sim {

inline constexpr const char* kCloudPrintCommand = "im_msg.open_smart_c2s";

// One command as the back end read it.
struct PrintCommand {
    int32_t nCmd = 0;
    std::string strSerialNum;  // print only
    uint64_t u64Din = 0;
    uint32_t dwProductId = 0;
    std::vector<std::string> vecTexts;  // print only: fields 4 to 6
    std::vector<uint32_t> vecWords;     // print only: fields 7 to 16
};

class CloudPrintService {
public:
    CloudPrintService(Backend& backend, DeviceService& devices);

    // Applies to later commands: prints fail with `error` (0: they succeed), state queries answer
    // `state`, and a silent service answers nothing.
    void SetPrintError(uint32_t error);
    void SetState(uint32_t state);
    void SetSilent(bool silent);
    // Told each command as it was read, outside the service's lock.
    void SetObserver(std::function<void(const PrintCommand&)> observer);
    std::vector<PrintCommand> Commands() const;
    uint32_t GetMalformedCount() const;

    // A notice of `kind` about `jobId` of the printer `din`, pushed by the peer route from `sender`:
    // the printer itself when 0, else a peer that forges it.
    void PushNotice(uint64_t din, uint32_t productId, uint32_t kind, const std::string& jobId, uint32_t value,
                    uint64_t sender = 0);

private:
    std::optional<CBIBuffer> Handle(const SimRequest& request);

    DeviceService& m_devices;
    const Backend::Handler m_other;  // the service command's handler before this one
    mutable std::mutex m_mutex;
    std::function<void(const PrintCommand&)> m_observer;
    std::vector<PrintCommand> m_vecCommands;
    uint32_t m_dwPrintError = 0;
    uint32_t m_dwState = 0;
    bool m_bSilent = false;
    uint32_t m_dwJobs = 0;
    uint32_t m_dwMalformed = 0;
};

}  // namespace sim

// A simulated storage device (device type 9) on data point 90002, built on DeviceTransferPeer. It
// reads the account's start-download (1001) and task-control (1002) requests and answers each; for
// a download it sends the file it holds at the request's `path` with `bufWithFile`
// {"datapoint":[{"task_key"}]}; for an upload it takes the file the account sent and stores it under
// its folder at `dest_path` (refusing any path that leaves the folder); it reports progress and
// results as 1004 reports. Reports go by the data-point route, or wait in a queue announced only by
// a push notice, which the back end's get-data-point CGI serves `num` at a time (the session key
// must come as the "skey" cookie); the push notice is the system-data record the back end sends the
// account's host. Each leg is reported at a third, at two thirds and at its end. Switches make it
// fail named tasks with -9998, stall (no reports, no files), fail a leg (`ret` not 0), repeat each
// progress report and send progress that does not grow.
// JSON is read and written here by hand from the wire's field names. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/device_transfer_peer.h"

namespace sim {

class WebServer;

class StorageDevice {
public:
    struct Switches {
        std::set<std::string> failTasks;  // answered as failed with -9998
        bool bPushRoute = false;          // reports wait for the CGI, announced by a push notice
        bool bStall = false;              // no reports and no files at all
        bool bFailLeg = false;            // the finished report carries ret 1
        bool bRepeatProgress = false;     // each progress report is sent twice
        bool bFlatProgress = false;       // progress reports all carry the first value
    };

    // Files live under `root` (the device's storage) and `recvFolder` (what arrives). Pushes go to
    // `account`.
    StorageDevice(uint64_t din, uint64_t account, const std::string& root, const std::string& recvFolder,
                  DeviceService& devices, FileServerService& fileServer);
    void SetSwitches(Switches switches);
    // Serves "/cgi/get_data_point" on `web`: a request without the "skey" cookie is refused, and so is
    // one whose key is not `sessionKey` (unless that is empty: a back end that does not know it).
    void ServeCgi(WebServer& web, const std::string& sessionKey);
    // The back end's push notice of new data-point values, as the system-data record (type 0x210,
    // subtype 0x90, its protobuf bytes) it sends the account's host when a report waits in the
    // queue; called on the device's task.
    using SysDataSink = std::function<void(uint16_t type, uint32_t subtype, const CBIBuffer& body)>;
    void SetPushNoticeSink(SysDataSink sink);

    // The 1001/1002 requests heard, as their JSON texts.
    std::vector<std::string> Requests() const;
    // The `num` of each CGI fetch, in order.
    std::vector<uint32_t> Fetches() const;
    const std::string& Root() const { return m_strRoot; }
    DeviceTransferPeer& Peer() { return m_peer; }

    // The real path of `devicePath` under the root; empty when it would leave the root.
    std::string ResolveInRoot(const std::string& devicePath) const;

private:
    void OnMessage(const RoutedMessage& message);
    void OnRequest(const std::string& json);
    void OnSessionEnd(const DeviceTransferPeer::SessionEvents& events, const std::string& path);
    // Two progress reports of a leg of `size` bytes, at a third and at two thirds.
    void ReportProgress(const std::string& key, const std::string& file, uint64_t size);
    void Report(const std::string& key, const std::string& file, int status, uint64_t progress, uint64_t max, int ret);
    void Send(const std::string& json);
    std::pair<unsigned, std::string> ServeFetch(const std::string& target, const std::string& cookie);

    const uint64_t m_u64Din;
    const uint64_t m_u64Account;
    const std::string m_strRoot;
    DeviceService& m_devices;
    DeviceTransferPeer m_peer;
    mutable std::mutex m_mutex;
    Switches m_switches;
    std::vector<std::string> m_vecRequests;
    std::vector<uint32_t> m_vecFetches;
    std::deque<std::string> m_queue;  // reports waiting for the CGI
    std::set<std::string> m_setCancelled;
    SysDataSink m_pushNotice;
    std::string m_strSessionKey;
    uint32_t m_dwSeq = 0;
};

}  // namespace sim

// A simulated device that sends and receives files: it runs a lite transfer engine of its own (its
// own "LTMainThread") and joins the back end as device `din`. Messages the account routes to it
// (CC 0x231/7) feed its engine; its engine's notifies go back to the account as pushes of the same
// type from `din`, and its file-server requests go to the back end's file server. The back end
// reads and writes its side of the wire by hand; the device's engine, like a real device's, uses
// the transfer's own message conversions. The device's own work (replies to its engine) runs on a
// task of its own, never inside its engine's call. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "litetransfer/lite_transfer_api.h"
#include "platform/base/task.h"
#include "sim/backend_devices.h"
#include "sim/backend_file_server.h"

namespace sim {

class DeviceTransferPeer : public LiteTransfer::IOperatorCallback, public LiteTransfer::IListenerCallback {
public:
    // One session as the device's engine reported it.
    struct SessionEvents {
        LiteTransfer::Session session;       // as `OnSessionNew` gave it (outgoing ones: as sent)
        LiteTransfer::LanEndpoint endpoint;  // where a file received over LAN was offered
        std::vector<std::pair<uint64_t, uint64_t>> vecProgress;
        std::vector<uint32_t> vecStatus;  // every completion, in order
        uint8_t uCarrier = 0;             // the channel of a task that succeeded: 1 LAN, 2 file server
    };

    // Files land in `recvFolder`. Registers `din` with `devices`.
    DeviceTransferPeer(uint64_t din, const std::string& recvFolder, DeviceService& devices,
                       FileServerService& fileServer);
    ~DeviceTransferPeer() override;
    DeviceTransferPeer(const DeviceTransferPeer&) = delete;
    DeviceTransferPeer& operator=(const DeviceTransferPeer&) = delete;

    // Sends the local file at `path` to `account`; the session id. The service name and data travel
    // with the file (the receiver reads them as its business name and extra data).
    uint64_t SendFile(uint64_t account, const std::string& path, const std::string& serviceName = {},
                      const std::string& serviceData = {});
    // Hears, on the device's task, every routed message that is no transfer notify (data points).
    void SetMessageSink(std::function<void(const RoutedMessage&)> sink);
    // Hears, on the device's task, each session that ended, with the path a received file is at.
    void SetSessionEndSink(std::function<void(const SessionEvents& events, const std::string& path)> sink);
    void Cancel(uint64_t sessionId);

    // Sessions by id, in the order the device's engine first told of them.
    std::vector<SessionEvents> Sessions() const;
    // Drops what was recorded so far, so a long run of rounds keeps no history of its own.
    void ForgetSessions();
    uint64_t Din() const { return m_u64Din; }

    // The engine's callbacks, on the device's "LTMainThread".
    void OnGetThumbFilePath(uint32_t cookie, const LiteTransfer::Session* session) override;
    void OnGetSessionInfo(uint32_t cookie, const LiteTransfer::ProgressItemList& items) override;
    void SendPbMsg(uint32_t cookie, const LiteTransfer::MsgCSBody* body) override;
    void OnTaskReport(const TaskReportRecord* report) override;
    void OnFileControl(uint32_t dwGroupID, uint64_t uSessionID, uint32_t op) override {}
    void OnThreadAttached() override {}
    void OnThreadDetached() override {}
    void OnGroupStart(uint32_t dwGroupID) override {}
    void OnGroupComplete(uint32_t dwGroupID, uint32_t status) override {}
    void OnSessionNew(LiteTransfer::Session session, LiteTransfer::LanEndpoint endpoint,
                      vx::strutf8 path) override;
    void OnSessionStart(uint64_t uSessionID) override {}
    void OnSessionProgress(uint64_t uSessionID, uint64_t done, uint64_t total) override;
    void OnSessionComplete(uint64_t uSessionID, uint32_t status, uint32_t failCode) override;
    void OnSessionThumbUpdate(uint64_t uSessionID, uint32_t status, uint32_t failCode,
                              vx::strutf8 thumbPath) override;

private:
    // On the device's task.
    void OnRouted(const RoutedMessage& message);
    void Send(uint32_t cookie, const LiteTransfer::MsgCSBody& body);
    SessionEvents& Events(uint64_t sessionId);  // call with the lock held
    bool Known(uint64_t sessionId) const;

    const uint64_t m_u64Din;
    DeviceService& m_devices;
    FileServerService& m_fileServer;
    CVXTaskIO m_task;
    std::unique_ptr<LiteTransfer::IOperatorHandler> m_pEngine;
    mutable std::mutex m_mutex;
    std::vector<SessionEvents> m_vecSessions;
    std::map<uint64_t, size_t> m_mapIndex;  // session id -> place in m_vecSessions
    std::map<uint64_t, std::string> m_mapPaths;  // session id -> where the engine puts a received file
    std::function<void(const RoutedMessage&)> m_messageSink;                        // under m_mutex
    std::function<void(const SessionEvents&, const std::string&)> m_sessionEndSink;  // under m_mutex
};

}  // namespace sim

// A stand-in for the plug-in's event sink, for tests and the stand-in host: records every event as
// one line of text ("OnDeviceOperationRst(7,10,5,0)"; data points as "id=value" items) and lets a
// caller wait for a line to arrive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/im_notify.h"
#include "core/messaging/data_point.h"

namespace core::testing {

class RecordingListener : public NEXEngineEventSink {
public:
    void OnLogin(uint32_t result, const vx::strutf16* errorText) override {
        Add("OnLogin(" + std::to_string(result) + "," + (errorText ? vx::Utf16ToUtf8(*errorText) : "null") +
            ")");
    }
    void OnSvrDeviceListChange() override { Add("OnSvrDeviceListChange()"); }
    void OnNfcDeviceListChange() override { Add("OnNfcDeviceListChange()"); }
    void OnDeviceOperationRst(uint64_t din, uint32_t operation, uint32_t result, uint64_t account) override {
        Add("OnDeviceOperationRst(" + Join(din, operation, result, account) + ")");
    }
    void OnRecv(const tag_st_dp_source* source, const char* apiName, uint32_t apiNameLen,
                const tag_st_data_point* points, uint32_t count) override {
        Add("OnRecv(" + std::to_string(source ? source->ddwFromDin : 0) + "," +
            std::string(apiName ? apiName : "", apiName ? apiNameLen : 0) + "," + Points(points, count) +
            ")");
    }
    void OnACKDPMsg(uint64_t sender, uint32_t senderType, uint32_t cookie, const tag_st_data_point* points,
                    uint32_t count) override {
        Add("OnACKDPMsg(" + Join(sender, senderType, cookie) + "," + Points(points, count) + ")");
    }
    void OnAdminUnBind(uint64_t din, uint32_t type, const bi_str_utf8* message) override {
        Add("OnAdminUnBind(" + Join(din, type) + "," + (message ? *message : "null") + ")");
    }
    void OnTransferProgress(uint64_t sessionId, uint64_t done, uint64_t total) override {
        Add("OnTransferProgress(" + Join(sessionId, done, total) + ")");
    }
    void OnTransferComplete(uint64_t sessionId, uint32_t result) override {
        Add("OnTransferComplete(" + Join(sessionId, result) + ")");
    }
    void OnFileInCome(uint64_t sessionId, const tag_st_sender_info* sender) override {
        Add("OnFileInCome(" + std::to_string(sessionId) + "," + Ptr(sender) + ")");
    }
    void OnSendCCDataPointAskAckResult(uint32_t error, uint64_t peer, uint32_t cookie) override {
        Add("OnSendCCDataPointAskAckResult(" + Join(error, peer, cookie) + ")");
    }
    void OnPrintJobNotify(uint32_t eventType, bi_str_utf8 jobId, uint64_t din, uint32_t eventValue) override {
        Add("OnPrintJobNotify(" + std::to_string(eventType) + "," + jobId + "," + Join(din, eventValue) +
            ")");
    }
    void OnMiniFileTransferProgress(uint64_t cookie, uint64_t done, uint64_t total) override {
        Add("OnMiniFileTransferProgress(" + Join(cookie, done, total) + ")");
    }
    void OnMiniFileTransferComplete(uint64_t cookie, uint32_t error, const char* fileKey, uint32_t fileKeyLen,
                                    const char* fileKey2) override {
        Add("OnMiniFileTransferComplete(" + Join(cookie, error) + "," +
            std::string(fileKey ? fileKey : "", fileKey ? fileKeyLen : 0) + "," +
            (fileKey2 ? fileKey2 : "null") + ")");
    }

    std::vector<std::string> Events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // The events that start with `prefix`, in arrival order.
    std::vector<std::string> EventsStarting(const std::string& prefix) const {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& e : m_events) {
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        }
        return out;
    }
    // Waits (real time) until an event starting with `prefix` has arrived; returns it or "".
    std::string WaitFor(const std::string& prefix,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        std::string found;
        m_cv.wait_for(lock, limit, [&] {
            for (const auto& e : m_events) {
                if (e.rfind(prefix, 0) == 0) {
                    found = e;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    static std::string Ptr(const void* p) {
        char text[32];
        std::snprintf(text, sizeof text, "%p", p);
        return text;
    }

protected:
    // Called with each event as it is recorded (under the listener's lock).
    virtual void OnEvent(const std::string& event) {}

private:
    // "id=value;id=value".
    static std::string Points(const tag_st_data_point* points, uint32_t count) {
        std::string out;
        for (uint32_t i = 0; points && i < count; ++i) {
            const tag_st_dp_buf& value = points[i].bufValueData;
            out += (i ? ";" : "") + std::to_string(points[i].dwPropertyId) + "=";
            if (value.pBuf) out.append(reinterpret_cast<const char*>(value.pBuf), value.dwLen);
        }
        return out;
    }
    template <class... T>
    static std::string Join(T... values) {
        std::string out;
        ((out += (out.empty() ? "" : ",") + std::to_string(values)), ...);
        return out;
    }
    void Add(std::string event) {
        // Notify under the lock: the waiting test may destroy the listener as soon as it is released.
        std::lock_guard lock(m_mutex);
        OnEvent(event);
        m_events.push_back(std::move(event));
        m_cv.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_events;
};

// The listener of a test process: it outlives "Main", which may still report after a test ends.
inline RecordingListener& ProcessListener() {
    static auto* listener = new RecordingListener;
    return *listener;
}

}  // namespace core::testing

// The one headless Chromium of the host process, driven over its DevTools pipe (fds 3 and 4 of the
// child; no debugging port, which any local process could drive). Started on demand from an
// argument vector with a fresh user-data folder under the host's data folder; the browser, its
// process group and that folder go when the last user lets go (and at exit). The pipe is read on
// a thread of its own; replies and events are posted to the host's main loop, where every other
// operation runs too. The browser is a real-time peer: each command waits at most a bounded real
// time for its answer, then it fails. A browser that exits is noticed (the pipe closes): its
// session sinks hear `gone` once, and the next Acquire starts a new one.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <json/value.h>

namespace ui {

class ChromiumBrowser : public std::enable_shared_from_this<ChromiumBrowser> {
public:
    // The error is null on success.
    using Reply = std::function<void(const Json::Value& result, const Json::Value* error)>;
    struct SessionSink {
        std::function<void(const std::string& method, const Json::Value& params)> event;
        std::function<void()> gone;
    };

    // The running browser, or a new one; null (logged) when none can be started or the binary is
    // missing. Main loop only.
    static std::shared_ptr<ChromiumBrowser> Acquire();
    // The browser binary's path, empty when it is not installed.
    static std::string BinaryPath();

    ~ChromiumBrowser();

    // Sends a command (on the browser's own session when `sessionId` is empty); `reply` runs on the
    // main loop once, with the answer, or an error when the browser went away or did not answer.
    void Send(const std::string& sessionId, const std::string& method, const Json::Value& params, Reply reply);
    // The same, waiting on the main loop (for a picture of the page); false on an error or time-out.
    bool SendAndWait(const std::string& sessionId, const std::string& method, const Json::Value& params,
                     Json::Value& result);
    void SetSessionSink(const std::string& sessionId, SessionSink sink);
    void RemoveSessionSink(const std::string& sessionId);
    bool Alive() const { return m_bAlive; }
    pid_t ProcessGroup() const { return m_pid; }
    const std::string& DataFolder() const { return m_strDataFolder; }

private:
    ChromiumBrowser() = default;
    bool Start();
    // The command's id, 0 when it could not be sent (the reply has been failed then).
    uint64_t Command(const std::string& sessionId, const std::string& method, const Json::Value& params, Reply reply,
                     bool waited);
    void ReadLoop();
    void Deliver(const Json::Value& message);
    void Gone();
    void Stop();

    struct Pending {
        Reply reply;      // posted to the main loop
        bool waited;      // SendAndWait's: answered in place
        int64_t deadline; // real-time milliseconds
    };

    bool m_bAlive = false;  // main loop
    pid_t m_pid = -1;
    int m_toBrowser = -1, m_fromBrowser = -1;
    int m_wake[2] = {-1, -1};  // stops the reader
    std::string m_strDataFolder;
    std::thread m_reader;

    std::mutex m_lock;  // guards what follows: the reader thread fills answers and ends commands
    uint64_t m_nNextId = 1;
    std::map<uint64_t, Pending> m_pending;
    std::map<uint64_t, std::pair<bool, Json::Value>> m_waited;  // id -> (ok, result)
    std::condition_variable m_answered;
    bool m_bPipeClosed = false;

    std::map<std::string, SessionSink> m_sinks;  // main loop
};

}  // namespace ui

/*
 * Runs a headless Chromium as a child process and exchanges DevTools messages with it over a
 * socket pair. Command files each command under a number in m_pending and writes it; the reader
 * thread matches answers to numbers, then posts the reply to the main loop or parks the result in
 * m_waited for a blocked SendAndWait. m_lock guards those tables, while the session sinks and
 * m_bAlive belong to the main loop, so events and the browser's end arrive there as posted calls.
 * Stop must end the child and join the reader before it closes descriptors and removes the data
 * folder.
 */
#include "platform/host/ui/chromium_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/base/log.h"
#include "platform/host/host_files.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_string.h"
#include "platform/host/ui/devtools_reader.h"
#include "platform/host/ui/ui_thread.h"

extern char** environ;

namespace ui {
namespace {

constexpr char kTag[] = "Chromium";
// A screenshot of a large page is the biggest answer; nothing the host sends comes close.
constexpr size_t kMaxMessage = 32u << 20;
// Used twice: as the deadline ReadLoop checks for commands with a reply, and as the longest time
// SendAndWait blocks the main loop.
constexpr int64_t kCommandTimeoutMs = 15000;
// Stop waits up to this long for the browser to exit and again for its group to vanish, so a slow
// stop holds its caller for about 6 seconds.
constexpr int kCloseWaitMs = 3000;

// The steady clock keeps deadlines right when the system time is changed.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Weak, so the users alone keep the browser alive; once the last one lets go, lock() gives null
// and Acquire starts another.
std::weak_ptr<ChromiumBrowser>& Current() {
    static auto* current = new std::weak_ptr<ChromiumBrowser>();
    return *current;
}

// What must go at exit even when nobody let go of the browser: its process group and its folder.
struct Leftover {
    std::mutex lock;
    std::map<pid_t, std::string> groups;
};
Leftover& Leftovers() {
    static auto* leftover = new Leftover();
    return *leftover;
}
void CleanUpAtExit() {
    std::lock_guard guard(Leftovers().lock);
    for (const auto& [group, folder] : Leftovers().groups) {
        // The browser leads its own group, so its process id is also the group id: the negative
        // number signals the whole group, the positive one below reaps the browser itself.
        kill(-group, SIGKILL);
        waitpid(group, nullptr, 0);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    Leftovers().groups.clear();
}

// Has the shape of a DevTools error, so a reply reads "message" the same way whether the browser
// or the host failed the command.
Json::Value ErrorValue(const char* text) {
    Json::Value error;
    error["message"] = text;
    return error;
}

void PostToMain(vx::DelayedCall call) {
    // With no main loop the call is dropped without running.
    if (Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop()) loop->Post(std::move(call));
}

// Ends a command with an error, on the main loop.
void PostFailure(ChromiumBrowser::Reply reply, const char* why) {
    if (!reply) return;
    // Only the pointer `why` is captured, and it is read later on the main loop, so it must be a
    // string literal or other text that outlives the call.
    PostToMain([reply = std::move(reply), why] {
        const Json::Value error = ErrorValue(why);
        reply(Json::Value(), &error);
    });
}

// A descriptor the child is to find at 3 or 4 must not already sit there (dup2 onto itself
// would keep close-on-exec).
int AwayFromLow(int fd) {
    if (fd > 4) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return moved;
}

}  // namespace

std::string ChromiumBrowser::BinaryPath() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (access(path, X_OK) == 0) return path;
    }
    return "";
}

std::shared_ptr<ChromiumBrowser> ChromiumBrowser::Acquire() {
    AssertUiThread("ChromiumBrowser::Acquire");
    // A browser that has gone away may still be held by old users; it is passed over here and
    // stops when they release it.
    if (std::shared_ptr<ChromiumBrowser> current = Current().lock(); current && current->Alive()) return current;
    // The shared pointer must own the object before Start, because the reader thread started there
    // calls weak_from_this. If Start fails, the destructor runs Stop again, which finds nothing
    // left to end.
    std::shared_ptr<ChromiumBrowser> browser(new ChromiumBrowser());
    if (!browser->Start()) return nullptr;
    Current() = browser;
    return browser;
}

bool ChromiumBrowser::Start() {
    const std::string binary = BinaryPath();
    if (binary.empty()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "no chromium binary: web pages cannot be shown");
        return false;
    }
    std::string root = Util::Convert::Utf8FromWS(FS::GetFileSystemDirectory(L"UserDataRoot:"));
    // The folder name is appended directly, so the root has to end in a separator; the fallback
    // adds its own.
    if (root.empty()) root = std::filesystem::temp_directory_path().string() + "/";
    std::error_code error;
    std::filesystem::create_directories(root + "WebControl", error);
    std::string folder = root + "WebControl/chromium-XXXXXX";
    // mkdtemp replaces the six X's in place, so `folder` holds the real, unique name afterwards.
    if (!mkdtemp(folder.data())) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "no browser data folder under %s (errno %d)", root.c_str(), errno);
        return false;
    }
    m_strDataFolder = folder;

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 || pipe2(m_wake, O_CLOEXEC) != 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "no pipe for the browser (errno %d)", errno);
        std::filesystem::remove_all(m_strDataFolder, error);
        return false;
    }
    const int childEnd = AwayFromLow(pair[1]);
    // One socket carries both directions, so the two members hold the same descriptor and Stop
    // closes it once. Being a socket also lets send take MSG_NOSIGNAL, so a dead browser gives an
    // error instead of SIGPIPE.
    m_toBrowser = m_fromBrowser = pair[0];

    std::vector<std::string> args = {binary,
                                     "--headless",
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + m_strDataFolder,
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-extensions",
                                     "--mute-audio",
                                     "--hide-scrollbars",
                                     // Bridge pages call by navigating; the browser would throttle
                                     // a page past 200 navigations in 10 s.
                                     "--disable-ipc-flooding-protection"};
    if (geteuid() == 0) {
        // Chromium refuses its sandbox to root; the pages still have no way out of the pipe.
        args.push_back("--no-sandbox");
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "running as root: chromium started with --no-sandbox");
    }
    args.push_back("about:blank");
    // argv points into the strings of `args`, so every argument must be added before this; a later
    // push_back could move them.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose close-on-exec and survive into Chromium, which reads commands
    // on 3 and writes answers on 4; the original descriptor closes at exec.
    posix_spawn_file_actions_adddup2(&actions, childEnd, 3);
    posix_spawn_file_actions_adddup2(&actions, childEnd, 4);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child would otherwise inherit the signals blocked in the calling thread.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);  // its own group: its helpers go with it
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    const int spawned = posix_spawn(&m_pid, binary.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // While the host kept this end open, the reader would never see end of file when the browser
    // exits.
    close(childEnd);
    if (spawned != 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "chromium did not start (error %d)", spawned);
        // The id is not meaningful after a failed spawn; -1 makes Stop skip the signals and only
        // close descriptors and remove the folder.
        m_pid = -1;
        Stop();
        return false;
    }
    {
        std::lock_guard guard(Leftovers().lock);
        // The function-local static registers the handler once, with the first browser that
        // starts.
        [[maybe_unused]] static const bool registered = std::atexit(CleanUpAtExit) == 0;
        Leftovers().groups[m_pid] = m_strDataFolder;
    }
    m_bAlive = true;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "chromium %d started in %s", static_cast<int>(m_pid), m_strDataFolder.c_str());
    // Started last: the thread uses `this` and the descriptors without a lock, which holds because
    // Stop joins it before changing them.
    m_reader = std::thread([this] { ReadLoop(); });
    return true;
}

ChromiumBrowser::~ChromiumBrowser() { Stop(); }

void ChromiumBrowser::Stop() {
    if (m_pid > 0) {
        if (m_bAlive) {
            Json::Value close;
            // Command numbers start at 1, so the answer to 0 matches nothing in m_pending and is
            // dropped. The request is only a courtesy: the group is killed below whether or not it
            // got through.
            close["id"] = 0;
            close["method"] = "Browser.close";
            const std::string text = FrameDevToolsMessage(close);
            send(m_toBrowser, text.data(), text.size(), MSG_NOSIGNAL);
        }
        int status = 0;
        pid_t done = 0;
        for (int waited = 0; waited < kCloseWaitMs && (done = waitpid(m_pid, &status, WNOHANG)) == 0; waited += 20) {
            usleep(20 * 1000);
        }
        kill(-m_pid, SIGKILL);  // the helpers of the group, and the browser when it did not close
        if (done == 0) waitpid(m_pid, &status, 0);
        // A helper dies only once it runs again, which under load may be after this returns: the
        // group is gone before its folder goes, so that nothing writes into the folder after.
        for (int waited = 0; waited < kCloseWaitMs && kill(-m_pid, 0) == 0; waited += 5) usleep(5 * 1000);
        // Once reaped, the id may be given to an unrelated process, so the exit handler must no
        // longer know it.
        std::lock_guard guard(Leftovers().lock);
        Leftovers().groups.erase(m_pid);
    }
    if (m_wake[1] >= 0) {
        // Wakes the reader out of poll at once, even when the browser's end of the socket is still
        // open.
        const char stop = 1;
        (void)!write(m_wake[1], &stop, 1);
    }
    // Closing the descriptors first could leave the thread polling a number that has been reused
    // for another file.
    if (m_reader.joinable()) m_reader.join();
    for (int fd : {m_toBrowser, m_wake[0], m_wake[1]}) {
        if (fd >= 0) close(fd);
    }
    m_toBrowser = m_fromBrowser = m_wake[0] = m_wake[1] = -1;
    if (!m_strDataFolder.empty()) {
        std::error_code error;
        std::filesystem::remove_all(m_strDataFolder, error);
        if (error) vxsyslog(VXLOG_WARNING, kTag, __LINE__, "browser data folder %s stays: %s", m_strDataFolder.c_str(), error.message().c_str());
    }
    if (m_pid > 0) vxsyslog(VXLOG_INFO, kTag, __LINE__, "chromium %d stopped", static_cast<int>(m_pid));
    m_pid = -1;
    m_bAlive = false;
}

void ChromiumBrowser::Send(const std::string& sessionId, const std::string& method, const Json::Value& params, Reply reply) {
    AssertUiThread("ChromiumBrowser::Send");
    Command(sessionId, method, params, std::move(reply), false);
}

uint64_t ChromiumBrowser::Command(const std::string& sessionId, const std::string& method, const Json::Value& params,
                                  Reply reply, bool waited) {
    Json::Value message;
    uint64_t id;
    {
        std::lock_guard guard(m_lock);
        id = m_nNextId++;
        if (m_bPipeClosed) {
            PostFailure(std::move(reply), "browser gone");
            return 0;
        }
        // Filed before the message is written, as the answer may reach the reader thread before
        // send returns here.
        m_pending[id] = {std::move(reply), waited, NowMs() + kCommandTimeoutMs};
    }
    message["id"] = Json::UInt64(id);
    message["method"] = method;
    if (!params.isNull()) message["params"] = params;
    if (!sessionId.empty()) message["sessionId"] = sessionId;
    const std::string text = FrameDevToolsMessage(message);
    bool sent = text.size() <= kMaxMessage;
    if (!sent) vxsyslog(VXLOG_WARNING, kTag, __LINE__, "%s of %zu bytes not sent: over the cap", method.c_str(), text.size());
    // send may take only part of the text: of 100000 bytes it might accept 65536, and the next
    // round sends the remaining 34464. Messages must not interleave, which holds because commands
    // are written from the main loop only.
    for (size_t done = 0; sent && done < text.size();) {
        const ssize_t n = send(m_toBrowser, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) sent = false;
        else done += static_cast<size_t>(n);
    }
    if (!sent) {
        std::lock_guard guard(m_lock);
        auto it = m_pending.find(id);
        // The reader may have failed this command already when the pipe closed; replying here too
        // would run the reply twice.
        if (it == m_pending.end()) return 0;
        Reply failed = std::move(it->second.reply);
        m_pending.erase(it);
        PostFailure(std::move(failed), "not sent");
        return 0;
    }
    return id;
}

bool ChromiumBrowser::SendAndWait(const std::string& sessionId, const std::string& method, const Json::Value& params,
                                  Json::Value& result) {
    AssertUiThread("ChromiumBrowser::SendAndWait");
    const uint64_t id = Command(sessionId, method, params, nullptr, true);
    if (!id) return false;
    std::unique_lock guard(m_lock);
    // The wait releases m_lock so the reader can store the result. The result cannot come as a
    // posted reply, since the main loop is blocked here. A closed pipe or a vanished entry ends
    // the wait early.
    const bool answered = m_answered.wait_for(guard, std::chrono::milliseconds(kCommandTimeoutMs), [&] {
        return m_waited.count(id) || m_bPipeClosed || !m_pending.count(id);
    });
    auto it = m_waited.find(id);
    if (!answered || it == m_waited.end()) {
        // With the entry gone, Deliver drops a late answer instead of leaving it in m_waited with
        // nobody to take it.
        m_pending.erase(id);
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "%s: no answer", method.c_str());
        return false;
    }
    const bool ok = it->second.first;
    // On an error answer this is the error object, and the return value is false.
    result = std::move(it->second.second);
    m_waited.erase(it);
    return ok;
}

void ChromiumBrowser::SetSessionSink(const std::string& sessionId, SessionSink sink) {
    AssertUiThread("ChromiumBrowser::SetSessionSink");
    m_sinks[sessionId] = std::move(sink);
}

void ChromiumBrowser::RemoveSessionSink(const std::string& sessionId) {
    AssertUiThread("ChromiumBrowser::RemoveSessionSink");
    m_sinks.erase(sessionId);
}

void ChromiumBrowser::ReadLoop() {
    DevToolsReader reader(kMaxMessage);
    std::vector<uint8_t> chunk(1 << 16);
    for (;;) {
        pollfd fds[2] = {{m_fromBrowser, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // The 250 ms limit lets the deadlines below be checked while the pipe is quiet, so a
        // command may fail slightly later than its 15 seconds.
        const int ready = poll(fds, 2, 250);
        if (ready < 0 && errno != EINTR) break;
        if (fds[1].revents) return;  // stopping: the owner cleans up
        if (ready > 0 && fds[0].revents) {
            const ssize_t n = read(m_fromBrowser, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::vector<Json::Value> messages;
            const bool ok = reader.Feed(chunk.data(), static_cast<size_t>(n), messages);
            // Messages completed before a broken one are still delivered.
            for (const Json::Value& message : messages) Deliver(message);
            if (!ok) {
                vxsyslog(VXLOG_ERROR, kTag, __LINE__, "DevTools pipe broken: %s", reader.Error().c_str());
                break;
            }
        }
        // Commands the browser left unanswered end here, on real time.
        std::lock_guard guard(m_lock);
        const int64_t now = NowMs();
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            // Waited commands are left alone: SendAndWait times them itself and removes the entry.
            if (it->second.deadline > now || it->second.waited) {
                ++it;
                continue;
            }
            PostFailure(std::move(it->second.reply), "no answer in time");
            it = m_pending.erase(it);
        }
    }
    {
        std::lock_guard guard(m_lock);
        // Set under the same lock that empties the table. Command tests the flag under that lock
        // too, so no command can be filed after the clearing and stay unanswered.
        m_bPipeClosed = true;
        for (auto& [id, pending] : m_pending) PostFailure(std::move(pending.reply), "browser gone");
        m_pending.clear();
    }
    m_answered.notify_all();
    std::weak_ptr<ChromiumBrowser> self = weak_from_this();
    PostToMain([self] {
        if (std::shared_ptr<ChromiumBrowser> browser = self.lock()) browser->Gone();
    });
}

// Runs on the reader thread. A message with an id answers a command; one without is an event for a
// session.
void ChromiumBrowser::Deliver(const Json::Value& message) {
    if (message.isMember("id")) {
        const uint64_t id = message["id"].asUInt64();
        std::lock_guard guard(m_lock);
        auto it = m_pending.find(id);
        if (it == m_pending.end()) return;  // timed out, or the close command
        const bool ok = !message.isMember("error");
        if (it->second.waited) {
            m_waited[id] = {ok, ok ? message["result"] : message["error"]};
            m_pending.erase(it);
            m_answered.notify_all();
            return;
        }
        // Taken out and erased under the lock, so neither the deadline check nor the closing pipe
        // can end the same command again.
        Reply reply = std::move(it->second.reply);
        m_pending.erase(it);
        if (!reply) return;
        PostToMain([reply = std::move(reply), message] {
            if (message.isMember("error")) {
                reply(Json::Value(), &message["error"]);
            } else {
                reply(message["result"], nullptr);
            }
        });
        return;
    }
    std::weak_ptr<ChromiumBrowser> self = weak_from_this();
    PostToMain([self, message] {
        std::shared_ptr<ChromiumBrowser> browser = self.lock();
        if (!browser) return;
        // The sink is looked up when the call runs, not when the event was read, so an event
        // already posted does nothing once its sink is removed.
        auto it = browser->m_sinks.find(message["sessionId"].asString());
        if (it != browser->m_sinks.end() && it->second.event) it->second.event(message["method"].asString(), message["params"]);
    });
}

void ChromiumBrowser::Gone() {
    AssertUiThread("ChromiumBrowser::Gone");
    if (!m_bAlive) return;
    // Cleared before the sinks are told, so a sink that calls Acquire gets a new browser, not this
    // one.
    m_bAlive = false;
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "chromium %d went away", static_cast<int>(m_pid));
    // A copy, because a sink may add or remove sessions while the loop runs.
    const std::map<std::string, SessionSink> sinks = m_sinks;
    for (const auto& [session, sink] : sinks) {
        if (sink.gone) sink.gone();
    }
}

}  // namespace ui

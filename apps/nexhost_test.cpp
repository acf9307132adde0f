// nexhost as a process: against back ends that accept and then misbehave it must end the login with
// result 3 (the time-out) and exit on its own, with its last line on standard output; against a back
// end that misbehaves after the login it ends within its wait all the same; against nexsim it
// exchanges files with the photo frame over either road, and keeps the engine's log off its output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/testing/temp_dir.h"

#include <cairo.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Accepts one connection on a loopback port; `behave` then does what it likes with it, and the
// connection stays open until the listener goes.
class Listener {
public:
    explicit Listener(std::function<void(int fd)> behave) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(m_fd, 4) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("cannot listen");
        }
        m_wPort = ntohs(addr.sin_port);
        m_thread = std::thread([this, behave] {
            m_conn = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (m_conn >= 0) behave(m_conn);
        });
    }
    ~Listener() {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        if (m_conn >= 0) ::close(m_conn);
        ::close(m_fd);
    }
    uint16_t Port() const { return m_wPort; }

private:
    int m_fd = -1;
    std::atomic<int> m_conn{-1};
    uint16_t m_wPort = 0;
    std::thread m_thread;
};

struct HostRun {
    bool exited = false;
    int code = -1;
    std::string out;
    std::string log;  // its data folder's log file
    // From its first output, which comes after its wait began, to its end.
    std::chrono::steady_clock::duration afterFirstOutput{};
};

// Starts `argv` with its standard output (and standard error, when `withErrors`) on `fd`; the process
// id, or -1.
pid_t Spawn(const std::vector<std::string>& args, int fd, bool withErrors = false) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    if (withErrors) posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Runs nexhost against `port` for at most `limit`, collecting what a terminal would show of it (its
// standard output and error).
HostRun RunNexhost(uint16_t port, std::chrono::seconds limit, std::vector<std::string> extra = {}) {
    const vx::testing::ScopedTempDir data("nexhost_test");
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    std::vector<std::string> args = {NEXHOST_PATH, "--port", std::to_string(port), "--account",
                                     "10001",      "--data", data.Path()};
    args.insert(args.end(), extra.begin(), extra.end());
    const pid_t pid = Spawn(args, pipeFds[1], true);
    ::close(pipeFds[1]);
    HostRun run;
    if (pid < 0) {
        ::close(pipeFds[0]);
        return run;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    std::optional<std::chrono::steady_clock::time_point> firstOutput;
    for (bool open = true; open && std::chrono::steady_clock::now() < end;) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(pipeFds[0], chunk, sizeof(chunk));
        if (n > 0) run.out.append(chunk, static_cast<size_t>(n));
        if (n > 0 && !firstOutput) firstOutput = std::chrono::steady_clock::now();
        open = n > 0;
        if (!open && firstOutput) run.afterFirstOutput = std::chrono::steady_clock::now() - *firstOutput;
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (std::chrono::steady_clock::now() < end && ::waitpid(pid, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(50ms);
    }
    if (::waitpid(pid, &status, WNOHANG) == pid || WIFEXITED(status)) {
        run.exited = WIFEXITED(status);
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    std::ifstream log(data.Path() + "/nexhost.log");
    run.log.assign(std::istreambuf_iterator<char>(log), {});
    return run;
}

TEST(NexhostTest, ABackEndThatAcceptsAndMisbehavesEndsTheLoginWithATimeOut) {
    const struct {
        const char* name;
        std::function<void(int)> behave;
    } cases[] = {
        {"silent", [](int) {}},
        {"half a frame",
         [](int fd) {
             uint8_t request[256];
             if (::recv(fd, request, sizeof(request), 0) <= 0) return;
             const uint8_t half[] = {0, 0, 0, 100, 1, 'x', 'y'};  // 100 bytes announced, 3 sent
             ::send(fd, half, sizeof(half), MSG_NOSIGNAL);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener(c.behave);
        // The login's 3 tries of 5 s, and some room.
        const HostRun run = RunNexhost(listener.Port(), 40s);
        EXPECT_TRUE(run.exited) << run.out;
        EXPECT_NE(run.code, 0);
        EXPECT_NE(run.out.find("event: OnLogin(3)"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("session: account 10001 login failed"), std::string::npos) << run.out;
    }
}

// nexsim on a port of the system's choosing, its standard output in a file; stopped when it goes.
class Nexsim {
public:
    Nexsim(const std::string& folder, const std::string& lanIp, std::vector<std::string> extra = {})
        : m_log(folder + "/sim.log") {
        const int fd = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> args = {NEXSIM_PATH,       "--port",         "0",
                                         "--port-file",     folder + "/port", "--files",
                                         folder + "/files", "--lan-ip",       lanIp};
        args.insert(args.end(), extra.begin(), extra.end());
        m_pid = Spawn(args, fd);
        ::close(fd);
        for (int i = 0; i < 100 && !(std::ifstream(folder + "/port") >> m_wPort); ++i)
            std::this_thread::sleep_for(100ms);
    }
    ~Nexsim() {
        if (m_pid < 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    uint16_t Port() const { return m_wPort; }
    // What nexsim printed, once it printed a match of `pattern` or 10 s passed.
    std::string OutputWith(const std::string& pattern) const {
        const auto end = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            std::ifstream in(m_log);
            std::string out{std::istreambuf_iterator<char>(in), {}};
            if (std::regex_search(out, std::regex(pattern)) || std::chrono::steady_clock::now() > end)
                return out;
            std::this_thread::sleep_for(50ms);
        }
    }

private:
    std::string m_log;
    pid_t m_pid = -1;
    uint16_t m_wPort = 0;
};

bool Has(const std::string& out, const std::string& pattern) {
    return std::regex_search(out, std::regex(pattern));
}

TEST(NexhostTest, ABackEndThatMisbehavesAfterTheLoginLetsTheSessionEndWithinItsWait) {
    for (const char* fault : {"silent", "cut"}) {
        SCOPED_TRACE(fault);
        const vx::testing::ScopedTempDir folder("nexhost_fault_test");
        Nexsim sim(folder.Path(), "127.0.0.1", {"--link-fault", fault});
        ASSERT_NE(sim.Port(), 0);
        const HostRun run = RunNexhost(sim.Port(), 60s, {"--wait-ms", "8000"});
        EXPECT_TRUE(run.exited) << run.out;
        // The wait and the process's end; its start, seconds under load, comes before.
        EXPECT_LT(run.afterFirstOutput, 8s + 3s) << run.out;
        EXPECT_TRUE(Has(run.out, "event: OnLogin\\(0\\)")) << run.out;
        EXPECT_TRUE(Has(run.out, "session: account 10001 login succeeded")) << run.out;
    }
}

TEST(NexhostTest, SendsAFileToThePhotoFrameAndReceivesItsFileOverEitherRoad) {
    // Both processes on loopback: with 127.0.0.1 as their LAN address each takes the other's LAN
    // offer; with an address on no local subnet each refuses it and the file server carries the file.
    const struct {
        const char* lanIp;
        const char* road;
    } cases[] = {
        {"127.0.0.1", "over the LAN"},
        {"198.51.100.1", "by the file server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.road);
        const vx::testing::ScopedTempDir folder("nexhost_files_test");
        Nexsim sim(folder.Path(), c.lanIp);
        ASSERT_NE(sim.Port(), 0);
        const HostRun run = RunNexhost(
            sim.Port(), 30s, {"--file-device", "9100000003", "--lan-ip", c.lanIp, "--log-level", "2"});
        // The device's sending session may end a little after nexhost has its file.
        const std::string sent = "nexsim: device 9100000003 session [0-9]+ sent with status 2 \\(success\\)";
        const std::string simOut = sim.OutputWith(sent);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.code, 0) << run.out;
        EXPECT_TRUE(Has(run.out, "files: sent session [0-9]+ ended with 0 \\(success\\)")) << run.out;
        EXPECT_TRUE(
            Has(run.out, "files: received 3145728 bytes of 3145728 at [^ ]+/from-device.bin, MD5 matches"))
            << run.out;
        EXPECT_TRUE(Has(run.out, "session: account 10001 login succeeded, .*, files exchanged")) << run.out;
        EXPECT_TRUE(
            Has(simOut, "nexsim: device 9100000003 session [0-9]+ received with status 2 \\(success\\) " +
                            std::string(c.road) + ", 4194304 bytes in [^ ]+/from-host.bin"))
            << simOut;
        EXPECT_TRUE(Has(simOut, sent)) << simOut;
        // The session on the output, the engine's log in the data folder's file.
        EXPECT_FALSE(Has(run.out, "\\[[1-4]\\] ")) << run.out;
        EXPECT_TRUE(Has(run.out, "nexhost: log in [^ ]+/nexhost.log\nsession: ")) << run.out;
        EXPECT_TRUE(Has(run.log, "CNEXEngine:[0-9]+ Login, mDaboUin:10001")) << run.log;
    }
}

TEST(NexhostTest, SnapshotWritesAPngOfTheTemplatesWindowThatDecodes) {
    vx::testing::ScopedTempDir folder;
    const std::string command = std::string(NEXHOST_PATH) + " --snapshot " + folder.Path() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string file = folder.Path() + "/0-NEXMainWnd.png";
    cairo_surface_t* picture = cairo_image_surface_create_from_png(file.c_str());
    EXPECT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS) << file;
    EXPECT_EQ(cairo_image_surface_get_width(picture), 720);
    EXPECT_EQ(cairo_image_surface_get_height(picture), 520);
    cairo_surface_destroy(picture);
    const std::string bad = std::string(NEXHOST_PATH) + " --snapshot " + folder.Path() + " --window NEX.xml\\|PageMsg 2>/dev/null >/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);  // a page is no window
}

TEST(NexhostTest, ASessionsSnapshotShowsTheDeviceWindowWithItsConversation) {
    const vx::testing::ScopedTempDir folder("nexhost_window_test");
    Nexsim sim(folder.Path(), "127.0.0.1");
    ASSERT_NE(sim.Port(), 0);
    const std::string pictures = folder.Path() + "/pictures";
    const HostRun run = RunNexhost(sim.Port(), 30s, {"--snapshot", pictures});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0) << run.out;
    // The device's three messages, each in its bubble, the text shown in its own.
    EXPECT_TRUE(Has(run.out, "window of device 9100000004:\n")) << run.out;
    EXPECT_TRUE(Has(run.out, "conversationview \"NEXMsgRichEdit\" shown [^\n]* items=4")) << run.out;
    EXPECT_TRUE(Has(run.out, "text \"Text\" shown [^\n]*\"Hello from the frame\"")) << run.out;
    EXPECT_TRUE(Has(run.out, "snapshot: " + pictures + "/[0-9]+-NEXMainWnd.png")) << run.out;
}

}  // namespace


namespace {

std::string WriteScript(const std::string& folder, const std::string& text) {
    const std::string path = folder + "/session.nex";
    std::ofstream(path) << text;
    return path;
}

// A malformed line is refused with its number before anything starts: no connection, exit 2.
TEST(NexhostTest, AScriptWithAMalformedLineIsRefusedBeforeTheSessionStarts) {
    const vx::testing::ScopedTempDir folder("nexhost_script_test");
    const std::string script = WriteScript(folder.Path(), "sign-in => login 0\n# fine\nopen => x\n");
    const HostRun run = RunNexhost(1, 10s, {"--script", script});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.code, 2) << run.out;
    EXPECT_TRUE(Has(run.out, "script [^\n]*session.nex: line 3: \"open\" takes DEVICE-ID\\|ENTRY-NAME")) << run.out;
    EXPECT_FALSE(Has(run.out, "connect")) << run.out;
}

// Against nexsim: each step's line with its outcome, then the first outcome not the expected one
// stops the session with a line naming it, and nothing after it runs.
TEST(NexhostTest, AScriptStopsAtTheFirstStepWhoseOutcomeIsNotTheExpectedOne) {
    const vx::testing::ScopedTempDir folder("nexhost_script_test");
    Nexsim sim(folder.Path(), "127.0.0.1");
    ASSERT_NE(sim.Port(), 0);
    const std::string script = WriteScript(folder.Path(),
                                           "sign-in => login 0\n"
                                           "contacts => My devices\n"
                                           "open 9100000004 => NEXMainWnd\n"
                                           "open 1234 => NEXMainWnd\n"
                                           "contacts => My devices\n");
    const HostRun run = RunNexhost(sim.Port(), 60s, {"--script", script});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.code, 1) << run.out;
    EXPECT_TRUE(Has(run.out, "step 1 \\(line 1\\) sign-in: login 0\n")) << run.out;
    EXPECT_TRUE(Has(run.out, "step 3 \\(line 3\\) open 9100000004: device window open\n(contacts: [^\n]*\n)*window: window \"NEXMainWnd\""))
        << run.out;
    EXPECT_TRUE(Has(run.out, "\nscript: line 4: open 1234: expected \"NEXMainWnd\", the outcome was: waiting for an "
                             "entry of 1234\nscript: stopped at line 4\n"))
        << run.out;
    EXPECT_FALSE(Has(run.out, "step 4")) << run.out;
    EXPECT_TRUE(Has(run.out, "session: the script stopped at a step")) << run.out;
    // The engine's and the plug-in's log stays off the terminal.
    EXPECT_FALSE(Has(run.out, "CNEXEngine")) << run.out;
}

}  // namespace

namespace {

std::string Matched(const std::string& out, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(out, match, std::regex(pattern)) ? match[1].str() : std::string();
}

std::string Head(const std::string& file, size_t bytes) {
    std::ifstream in(file, std::ios::binary);
    std::string head(bytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(bytes));
    return in ? head : std::string();
}

// The own camera live through the script: its snapshot a BMP with the video's PNG beside it, a
// recording of a few seconds an MP4 under its name, talk from a WAV read back as a level, and a mute
// that silences only the playback: the stream plays on until the stop.
TEST(NexhostTest, AScriptsCameraStepsLeaveASnapshotARecordingAndATalkLevel) {
    const vx::testing::ScopedTempDir folder("nexhost_camera_test");
    Nexsim sim(folder.Path(), "127.0.0.1");
    ASSERT_NE(sim.Port(), 0);
    ASSERT_TRUE(Has(sim.OutputWith("camera's media is ready"), "camera's media is ready"));
    const std::string wav = std::filesystem::path(NEX_DEMO_SCRIPT).parent_path().string() + "/demo_talk.wav";
    const std::string script = WriteScript(folder.Path(),
                                           "sign-in => login 0\n"
                                           "contacts => \"Camera\" status 10\n"
                                           "camera-session 9100000005 => state 0\n"
                                           "camera-start => state 3\n"
                                           "camera-snapshot => capture 0\n"
                                           "camera-record 2 => the file there\n"
                                           "camera-talk " + wav + " => talking, level\n"
                                           "camera-mute on => suspended\n"
                                           "camera-stop => state 0\n");
    const std::string data = folder.Path() + "/data";
    const HostRun run = RunNexhost(sim.Port(), 90s, {"--script", script, "--data", data});
    EXPECT_TRUE(run.exited);
    ASSERT_EQ(run.code, 0) << run.out;

    const std::string bmp = Matched(run.out, "camera-snapshot: capture 0 ([^ ,]+\\.bmp), the file there, PNG ");
    EXPECT_EQ(Head(bmp, 2), "BM") << run.out;
    const std::string png = Matched(run.out, "camera-snapshot: [^\n]*, PNG ([^\n]+\\.png)\n");
    cairo_surface_t* picture = cairo_image_surface_create_from_png(png.c_str());
    EXPECT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS) << run.out;
    cairo_surface_destroy(picture);
    const std::string mp4 = Matched(run.out, "camera-record 2: recording ([^ ,]+\\.mp4), the file there\n");
    EXPECT_EQ(Head(mp4, 8).substr(4), "ftyp") << run.out;
    EXPECT_TRUE(Has(run.out, "step 7 \\(line 7\\) camera-talk [^\n]*: talking, level [1-9][0-9]*\n")) << run.out;
    // Muting leaves the stream playing: the stop ends it, with no failure before.
    EXPECT_TRUE(Has(run.out, "camera-stop: state 0\n  states 0/0 1/0 2/0 3/0( 3/0)* 0/0\n")) << run.out;
    // The account's cameras are the porch and the study camera; its storage device is none.
    const std::regex camera("\ncontacts: +([0-9]+) \"Camera\" status");
    std::set<std::string> cameras;
    for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), camera); it != std::sregex_iterator(); ++it)
        cameras.insert((*it)[1].str());
    EXPECT_EQ(cameras.size(), 2u) << run.out;
}

// Account 10005 accepts the device 10001 shares with it in their buddy chat: the card's link turns
// to open, and the device is in 10005's list.
TEST(NexhostTest, AScriptAcceptsADeviceSharedInABuddyChat) {
    const vx::testing::ScopedTempDir folder("nexhost_share_test");
    Nexsim sim(folder.Path(), "127.0.0.1");
    ASSERT_NE(sim.Port(), 0);
    const std::string script = WriteScript(folder.Path(),
                                           "sign-in => login 0\n"
                                           "share-device 9100000004 10001 10005 => shared\n"
                                           "share-accept 10001 => device 9100000004\n"
                                           "contacts => My devices\n");
    const HostRun run = RunNexhost(sim.Port(), 60s, {"--script", script, "--account", "10005"});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_TRUE(Has(run.out, "step 3 \\(line 3\\) share-accept 10001: card link Open, 10001: You accepted")) << run.out;
}

}  // namespace

namespace {

// A loopback port bound and never listening: a connection to it is refused.
class RefusedPort {
public:
    RefusedPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("cannot bind");
        }
        m_wPort = ntohs(addr.sin_port);
    }
    ~RefusedPort() { ::close(m_fd); }
    uint16_t Port() const { return m_wPort; }

private:
    int m_fd = -1;
    uint16_t m_wPort = 0;
};

// A print whose upload failed is sent again from its stored send message by each of the next two
// runs over the same data folder: that one message follows every upload, each under a cookie of its
// own, and the upload that arrives is printed with its cookie as the job id. The small-file server
// is out of reach in the first two runs.
TEST(NexhostTest, AFailedPrintIsSentAgainFromItsMessageAfterEachOfTwoRestarts) {
    const vx::testing::ScopedTempDir folder("nexhost_print_test");
    Nexsim sim(folder.Path(), "127.0.0.1");
    ASSERT_NE(sim.Port(), 0);
    std::smatch ports;
    const std::string simStart = sim.OutputWith("nexsim small files on");
    ASSERT_TRUE(std::regex_search(simStart, ports, std::regex("nexsim small files on [0-9.]+ ports ([0-9]+) and ([0-9]+)")));
    const RefusedPort refused;
    const auto settings = [&](const std::string& name, const std::string& a, const std::string& b) {
        const std::string path = folder.Path() + "/" + name;
        std::ofstream(path) << "smallfile.port_a=" << a << "\nsmallfile.port_b=" << b << "\n";
        return path;
    };
    const std::string unreachable = settings("unreachable", std::to_string(refused.Port()), std::to_string(refused.Port()));
    const std::string reachable = settings("reachable", ports[1], ports[2]);
    const std::string doc = folder.Path() + "/doc.pdf";
    std::ofstream(doc, std::ios::binary) << std::string(3000, 'p');
    const std::string data = folder.Path() + "/data";
    const struct {
        std::string step;
        const std::string& settings;
        const char* expected;
    } runs[] = {
        {"print 9100000011 " + doc, unreachable, "data type 1, status 6"},
        {"print-resend 9100000011", unreachable, "data type 1, status 6"},
        {"print-resend 9100000011", reachable, "data type 2, status 27"},
    };
    std::vector<std::string> cookies, outs;
    for (const auto& r : runs) {
        SCOPED_TRACE(r.step);
        ::setenv("NEX_SETTINGS", r.settings.c_str(), 1);
        const std::string script = WriteScript(folder.Path(), "sign-in => login 0\n" + r.step + " => " + r.expected + "\n");
        const HostRun run = RunNexhost(sim.Port(), 60s, {"--script", script, "--data", data});
        ::unsetenv("NEX_SETTINGS");
        ASSERT_EQ(run.code, 0) << run.out;
        cookies.push_back(Matched(run.out, "\nstep 2 \\(line 2\\) [^\n]*: upload ([0-9]+) ended with "));
        outs.push_back(run.out);
    }
    const std::string& first = cookies[0];
    EXPECT_NE(cookies[1], first);
    EXPECT_NE(cookies[2], first);
    EXPECT_NE(cookies[2], cookies[1]);
    // Each run reads the one send message of the task, under its first upload's session id.
    const std::string failed = "  file doc.pdf, data type 1, status 6, session " + first + "\n(?!  file)";
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(Has(outs[i], ": upload " + cookies[i] + " ended with [1-9][0-9]*\n" + failed)) << outs[i];
    }
    EXPECT_TRUE(Has(outs[2], ": upload " + cookies[2] + " ended with 0\n  file doc.pdf, data type 1, status 5, session " +
                                 first + "\n  file doc.pdf, data type 2, status 27, session " + cookies[2] + "\n(?!  file)"))
        << outs[2];
    const std::string simOut = sim.OutputWith("nexsim: print command");
    EXPECT_TRUE(Has(simOut, "\nnexsim: print command to printer 9100000011, job " + cookies[2] + ", file type 0\n")) << simOut;
    const std::regex command("nexsim: print command");
    EXPECT_EQ(std::distance(std::sregex_iterator(simOut.begin(), simOut.end(), command), std::sregex_iterator()), 1)
        << simOut;
}

}  // namespace

// nexhost against back ends that accept and then misbehave: it must end the login with result 3
// (the time-out) and exit on its own, with its last line on standard output.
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
#include <string>
#include <thread>

#include "platform/base/testing/temp_dir.h"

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
};

// Runs nexhost against `port` for at most `limit`, collecting its standard output.
HostRun RunNexhost(uint16_t port, std::chrono::seconds limit) {
    const vx::testing::ScopedTempDir data("nexhost_test");
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const std::string portText = std::to_string(port);
    const char* argv[] = {NEXHOST_PATH, "--port", portText.c_str(),    "--account",
                          "10001",      "--data", data.Path().c_str(), nullptr};
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, NEXHOST_PATH, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    HostRun run;
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return run;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    for (bool open = true; open && std::chrono::steady_clock::now() < end;) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(pipeFds[0], chunk, sizeof(chunk));
        if (n > 0) run.out.append(chunk, static_cast<size_t>(n));
        open = n > 0;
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

}  // namespace

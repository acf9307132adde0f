// nginx with its RTMP module for the stream tests: a live application whose record module keeps
// what each publisher sent (players hear "NetStream.Play.Stop" when the publisher ends), and an
// HTTP server that serves the files of its static directory. Started as a daemon in `dir` on free
// loopback ports, stopped by the destructor (or Stop).
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/media_tools.h"

namespace vqt::testing {

inline bool Listening(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

class Nginx {
public:
    explicit Nginx(const std::string& dir) : m_dir(dir), m_port(FreePort()), m_httpPort(FreePort()) {
        std::filesystem::create_directories(dir + "/logs");
        std::filesystem::create_directories(StaticDir());
        // nginx's workers write the recordings and read the static files under their own user.
        std::filesystem::permissions(dir, std::filesystem::perms::all);
        std::filesystem::permissions(StaticDir(), std::filesystem::perms::all);
        std::ofstream conf(dir + "/nginx.conf");
        conf << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
             << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/logs/error.log;\ndaemon on;\n"
             << "events {}\nrtmp { server { listen 127.0.0.1:" << m_port << "; max_message 16M;"
             << " application live { live on; play_restart on; record all; record_path " << dir << "; } } }\n"
             << "http { access_log off; client_body_temp_path " << dir << "/logs; proxy_temp_path " << dir
             << "/logs; fastcgi_temp_path " << dir << "/logs; uwsgi_temp_path " << dir << "/logs; scgi_temp_path "
             << dir << "/logs;\n server { listen 127.0.0.1:" << m_httpPort << "; location / { root " << StaticDir()
             << "; } } }\n";
        conf.close();
        Shell("nginx -p " + dir + " -c " + dir + "/nginx.conf 2>&1");
        for (int i = 0; i < 200 && !(Listening(m_port) && Listening(m_httpPort)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Nginx() { Stop(); }
    void Stop() {
        std::ifstream pidFile(m_dir + "/nginx.pid");
        pid_t pid = 0;
        if (pidFile >> pid && pid > 0) kill(pid, SIGTERM);
        for (int i = 0; i < 200 && Listening(m_port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    uint16_t Port() const { return m_port; }
    std::string Url(const std::string& name) const { return "rtmp://127.0.0.1:" + std::to_string(m_port) + "/live/" + name; }
    std::string Recording(const std::string& name) const { return m_dir + "/" + name + ".flv"; }
    std::string StaticDir() const { return m_dir + "/static"; }
    std::string HttpUrl(const std::string& file) const {
        return "http://127.0.0.1:" + std::to_string(m_httpPort) + "/" + file;
    }

private:
    std::string m_dir;
    uint16_t m_port;
    uint16_t m_httpPort;
};

}  // namespace vqt::testing

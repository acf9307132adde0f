// The data folder of one run of an app, and where its log goes: the lines of the base library's log
// (and with it the host's, the plug-in's and the core's) are written to standard error, which the
// app sends to a file in its data folder so that its terminal shows the session alone. Call once,
// before other threads start.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "apps/options.h"

namespace apps {

struct RunFolder {
    std::string path;  // --data DIR made absolute, or a new folder /tmp/<program>-XXXXXX
    std::string log;   // <path>/<program>.log; empty with --log-stderr
};

// The folder (created when missing) with standard error appended to its log file; nothing, with a
// message on standard error, when either cannot be had.
inline std::optional<RunFolder> OpenRunFolder(const Options& options, const std::string& program) {
    RunFolder run{options.Text("--data", ""), ""};
    if (run.path.empty()) {
        std::string tmpl = "/tmp/" + program + "-XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            std::perror((program + ": mkdtemp").c_str());
            return std::nullopt;
        }
        run.path = tmpl;
    }
    std::error_code error;
    std::filesystem::create_directories(run.path, error);
    // Absolute, since the host's module rule only loads from plug-in folders named in full.
    if (const std::filesystem::path full = std::filesystem::absolute(run.path, error); !error) run.path = full.string();
    if (options.Flag("--log-stderr")) return run;
    run.log = run.path + "/" + program + ".log";
    const int fd = ::open(run.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
        std::fprintf(stderr, "%s: cannot write the log %s\n", program.c_str(), run.log.c_str());
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    ::close(fd);
    return run;
}

}  // namespace apps

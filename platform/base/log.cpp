/*
 * Filters, formats and writes log lines. A line goes on if its level is within the threshold or a
 * capture is active; it is formatted outside the lock, then stored and printed under it. The
 * capture list is a global guarded by the mutex, while the level and the capturing flag are atomic
 * so that the filter needs no lock.
 */
#include "platform/base/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vx {
namespace {

std::mutex g_mutex;
std::vector<LogRecord>* g_capture = nullptr;
std::atomic<bool> g_bCapturing{false};

int InitialLevel() {
    const char* env = std::getenv("NEX_LOG_LEVEL");
    // Text that is not a number gives 0, which prints none of the levels 1 to 4.
    return env ? std::atoi(env) : VXLOG_WARNING;
}

std::atomic<int> g_level{InitialLevel()};

}  // namespace

void SetLogLevel(int level) { g_level = level; }

bool LogEnabled(int level) {
    return level <= g_level.load(std::memory_order_relaxed) || g_bCapturing.load(std::memory_order_relaxed);
}

LogCapture::LogCapture() {
    std::lock_guard lock(g_mutex);
    g_capture = new std::vector<LogRecord>;
    g_bCapturing = true;
}

LogCapture::~LogCapture() {
    std::lock_guard lock(g_mutex);
    delete g_capture;
    g_capture = nullptr;
    g_bCapturing = false;
}

std::vector<LogRecord> LogCapture::Records() const {
    std::lock_guard lock(g_mutex);
    // Returns a copy, so callers can search it while other threads go on logging.
    return g_capture ? *g_capture : std::vector<LogRecord>{};
}

bool LogCapture::Contains(const std::string& needle, const std::string& tag) const {
    for (const auto& r : Records()) {
        if (r.text.find(needle) != std::string::npos && (tag.empty() || r.tag == tag)) return true;
    }
    return false;
}

}  // namespace vx

void vxsyslog(int level, const char* tag, int line, const char* format, ...) {
    if (!vx::LogEnabled(level)) return;
    char stack[512];
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first formatting pass uses up `args`; a second pass needs its own copy.
    va_copy(copy, args);
    int n = std::vsnprintf(stack, sizeof stack, format, args);
    va_end(args);
    std::string text;
    // The result excludes the terminator: a text of 512 characters does not fit in 512 bytes and
    // is formatted again into 513.
    if (n >= static_cast<int>(sizeof stack)) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, copy);
        text.resize(static_cast<size_t>(n));
    } else if (n > 0) {
        text.assign(stack, static_cast<size_t>(n));
    }
    va_end(copy);

    std::lock_guard lock(vx::g_mutex);
    if (vx::g_capture) vx::g_capture->push_back({level, tag ? tag : "", line, text});
    // Checked again because a capture also lets through lines above the threshold.
    if (level <= vx::g_level)
        std::fprintf(stderr, "[%d] %s:%d %s\n", level, tag ? tag : "", line, text.c_str());
}

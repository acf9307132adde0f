// The base library's system log: level 1 error, 2 warning, 3 information, 4 detail.
// Lines go to standard error at or below the configured level; tests capture them.
#pragma once

#include <functional>
#include <string>
#include <vector>

enum : int { VXLOG_ERROR = 1, VXLOG_WARNING = 2, VXLOG_INFO = 3, VXLOG_DETAIL = 4 };

void vxsyslog(int level, const char* tag, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

namespace vx {

struct LogRecord {
    int level;
    std::string tag;
    int line;
    std::string text;
};

// Lines above this level are not printed (default 2; the setting "log.level" or NEX_LOG_LEVEL).
void SetLogLevel(int level);
// Whether a line of this level goes anywhere (printed or captured). vxsyslog drops the others
// unformatted; a caller whose arguments cost something to build asks first.
bool LogEnabled(int level);

// Collects every log line, printed or not, while it lives. Thread-safe; one capture at a time.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> Records() const;
    // True when a captured line's text contains `needle` (and its tag equals `tag` when given).
    bool Contains(const std::string& needle, const std::string& tag = {}) const;
};

}  // namespace vx

// One print job as the printer task manager keeps it: the fields the device message service reads
// (the first six, for the job's file message) and writes (the identity of the message it made: the
// first pair for a print, the second for data type 2). Plain value, main thread.
#pragma once

#include <cstdint>
#include <string>

namespace devicewnd {

struct PrintTaskRecord {
    uint64_t u64SessionId = 0;
    std::wstring strFilePath;
    std::wstring strFileName;
    uint64_t u64FileSize = 0;
    uint32_t dwProgress = 0;
    uint32_t dwStatus = 0;
    uint32_t dwMsgTime = 0;
    uint32_t dwMsgRand = 0;
    uint32_t dwMsgTime2 = 0;
    uint32_t dwMsgRand2 = 0;
};

}  // namespace devicewnd

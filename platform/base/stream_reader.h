// The base library's stream reader: a source of bytes that the HTTP server and client read from
// (and a memory download lands in). One thread at a time uses a reader.
#pragma once

#include <cstdint>

class IVXStreamReader {
public:
    enum : int { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

    virtual ~IVXStreamReader() = default;
    virtual bool Seek(int64_t offset, int whence) = 0;
    virtual void Close() = 0;
    virtual int64_t GetSize() = 0;
    // The number of bytes read (0 at the end or on a failure).
    virtual int64_t Read(void* buffer, int64_t size) = 0;
};

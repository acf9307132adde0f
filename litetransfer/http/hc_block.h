// The lite transfer's stream reader over a file (opened read-only, or a handle a send session
// lends it) or a block of memory; the HTTP server and channel read and write through it.
// Used by one thread at a time (the thread of the server or channel that holds it).
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/base/buffer.h"
#include "platform/base/refcount.h"
#include "platform/base/stream_reader.h"

class HCBlock : public CRefCountSafeInit0, public IVXStreamReader {
public:
    explicit HCBlock(uint64_t sessionId);
    // The copy reads the same path or its own copy of the memory block, from the same position;
    // it holds no file.
    HCBlock(const HCBlock& other);
    HCBlock& operator=(const HCBlock&) = delete;
    ~HCBlock() override;

    // MD5 of the data of the last block read; nothing for a plain reader.
    virtual void GetBlockMD5(vx::stream& out) const {}
    // Bytes of the header each block read starts with.
    virtual uint64_t GetHeaderSize() const { return 0; }

    void SetPath(const vx::strutf8& path) { m_strPath = path; }
    vx::strutf8 GetPath() const { return m_strPath; }
    // The reader becomes a memory block holding a copy of `bytes`, or taking over `bytes`.
    void SetMemory(const vx::stream& bytes);
    void AttachMemory(vx::stream&& bytes);
    bool IsMemory() const { return m_bMemory; }
    vx::stream& MemoryBlock() { return m_memory; }

    // Reads through an open handle the caller lends (null: nothing changes); DetachFile gives it
    // back unclosed, and must come before the lender closes it.
    void AttachFile(FILE* file);
    FILE* DetachFile();

    // Memory rewinds; a lent handle stays as it is; a path is opened for reading.
    bool Open();

    bool Seek(int64_t offset, int whence) override;
    void Close() override;
    int64_t GetSize() override;
    int64_t Read(void* buffer, int64_t size) override;

protected:
    // The read position: the file's or the memory block's.
    uint64_t Position();
    int64_t ReadData(void* buffer, int64_t size);

    uint64_t m_u64SessionId;

private:
    void CloseFile();

    bool m_bMemory = false;
    vx::strutf8 m_strPath;
    FILE* m_pFile = nullptr;
    vx::stream m_memory;
    uint64_t m_u64Position = 0;
    bool m_bAttached = false;
};

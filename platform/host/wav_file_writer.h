// Writing 16-bit mono PCM to a WAV file as it comes: the header is written first with empty sizes
// and completed on Close, so a file whose writer died still holds its samples. One thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/base/file.h"

namespace host {

class WavFileWriter {
public:
    WavFileWriter() = default;
    ~WavFileWriter() { Close(); }
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // Creates (or truncates) `path`; false, with a log line, when it cannot be written.
    bool Open(const std::string& path, uint32_t sampleRate);
    void Append(std::span<const int16_t> samples);
    // Completes the header; nothing more is written afterwards.
    void Close();
    bool IsOpen() const { return m_file.IsOpen(); }

private:
    vx::io::CFile m_file;
    uint32_t m_dwSampleRate = 0;
    uint32_t m_dwDataBytes = 0;
};

}  // namespace host

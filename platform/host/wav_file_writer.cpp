/*
 * Streams samples to disk behind a 44-byte header whose sizes start at zero. Append counts the
 * bytes written, and Close seeks back to write the header again with that count.
 */
#include "platform/host/wav_file_writer.h"

#include <algorithm>
#include <vector>

#include "platform/base/log.h"

namespace host {
namespace {

constexpr size_t kHeaderBytes = 44;

void PutLe(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void FillHeader(uint8_t (&h)[kHeaderBytes], uint32_t sampleRate, uint32_t dataBytes) {
    std::copy_n("RIFF", 4, h);
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36: 3200 data bytes give
    // 3236.
    PutLe(h + 4, 36 + dataBytes, 4);
    std::copy_n("WAVEfmt ", 8, h + 8);
    PutLe(h + 16, 16, 4);
    PutLe(h + 20, 1, 2);  // PCM
    PutLe(h + 22, 1, 2);  // mono
    PutLe(h + 24, sampleRate, 4);
    PutLe(h + 28, sampleRate * 2, 4);
    PutLe(h + 32, 2, 2);
    PutLe(h + 34, 16, 2);
    std::copy_n("data", 4, h + 36);
    PutLe(h + 40, dataBytes, 4);
}

}  // namespace

bool WavFileWriter::Open(const std::string& path, uint32_t sampleRate) {
    // An earlier file must be finished before the count is reset, because Close puts the old rate
    // and count into its header.
    Close();
    m_dwDataBytes = 0;
    uint8_t header[kHeaderBytes];
    FillHeader(header, sampleRate, 0);
    if (!m_file.Open(path, vx::io::OpenMode::Write) || m_file.Write(header, sizeof header) != sizeof header) {
        vxsyslog(VXLOG_ERROR, "WavFileWriter", __LINE__, "cannot write %s", path.c_str());
        m_file.Close();
        return false;
    }
    m_dwSampleRate = sampleRate;
    return true;
}

void WavFileWriter::Append(std::span<const int16_t> samples) {
    if (!m_file.IsOpen() || samples.empty()) return;
    std::vector<uint8_t> bytes(samples.size() * 2);
    // Through uint16_t a negative sample keeps its two's complement bits: -2 is 0xFFFE, stored as
    // FE FF.
    for (size_t i = 0; i < samples.size(); ++i) PutLe(&bytes[2 * i], static_cast<uint16_t>(samples[i]), 2);
    // Counts what Write reports, not what was asked for.
    m_dwDataBytes += static_cast<uint32_t>(m_file.Write(bytes.data(), bytes.size()));
}

void WavFileWriter::Close() {
    if (!m_file.IsOpen()) return;
    uint8_t header[kHeaderBytes];
    FillHeader(header, m_dwSampleRate, m_dwDataBytes);
    if (m_file.Seek(0, vx::io::SeekOrigin::Begin)) m_file.Write(header, sizeof header);
    m_file.Close();
}

}  // namespace host

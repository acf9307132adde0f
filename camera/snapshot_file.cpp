/*
 * Turns a decoded frame into BMP bytes, names it by time and writes it to disk. The steps share no
 * state: BuildSnapshotBmp gives the bytes, SnapshotPath the path, and WriteSnapshot takes both, so
 * a caller can tell a rejected frame by the empty vector before writing. Paths stay in their host
 * form until WriteSnapshot converts them for the file system.
 */
#include "camera/snapshot_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "camera/video_transform.h"
#include "platform/host/host_files.h"
#include "platform/host/mv_string.h"
#include "plugin/plugin_log.h"

namespace camera {
namespace {

constexpr uint32_t kLevel = 2;
constexpr wchar_t kTag[] = L"CaptureRender";

// Stores the low byte first, whatever the machine's own order; the caller ensures that at + 1 is
// in range.
void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> BuildSnapshotBmp(uint64_t din, const uint8_t* pixels, size_t length, uint32_t width,
                                      uint32_t height, uint8_t rotation, uint32_t source) {
    const bool fits = width >= 1 && height >= 1 && width <= kMaxVideoSide && height <= kMaxVideoSide;
    if (!pixels || !fits || length != size_t{width} * height * 4) {
        NEX_LOG(kLevel, kTag, L"snapshot of %u bytes for %ux%u dropped", static_cast<uint32_t>(length), width, height);
        return {};
    }
    const VideoOrientation orientation = OrientFrame(din, source, rotation);
    // The orientation, not the rotation argument, decides the size: an odd turn swaps the sides,
    // so 640x480 becomes 480x640.
    const bool odd = orientation.dwRotation & 1;
    const uint32_t w = odd ? height : width, h = odd ? width : height;
    // At most 8192 x 8192 x 4 = 268435456, so this and the file length fit 32 bits. Rows of 4-byte
    // pixels need no padding.
    const uint32_t image = w * h * 4;
    // Zero-filled, so the header fields not set below, compression among them, read as 0.
    std::vector<uint8_t> bmp(kBmpHeadLen + size_t{image});
    Put16(bmp, 0, 0x4D42);
    Put32(bmp, 2, kBmpHeadLen + image);
    Put32(bmp, 10, kBmpHeadLen);
    Put32(bmp, 14, 40);
    Put32(bmp, 18, w);
    Put32(bmp, 22, static_cast<uint32_t>(-static_cast<int32_t>(h)));  // rows run top-down
    Put16(bmp, 26, 1);
    Put16(bmp, 28, 32);
    Put32(bmp, 34, image);
    TransformPixels(orientation.Transform(), pixels, length, width, height, bmp.data() + kBmpHeadLen, image);
    return bmp;
}

std::wstring CameraTimeStamp(const CMVTime& time) {
    SYSTEMTIME st{};
    time.GetAsSystemTime(st);
    wchar_t stamp[32];
    std::swprintf(stamp, 32, L"%04u%02u%02u_%02u%02u%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    return stamp;
}

std::wstring SnapshotPath(const std::wstring& folder, const CMVTime& time) {
    return folder + L"\\" + CameraTimeStamp(time) + L".bmp";
}

bool WriteSnapshot(const std::wstring& path, const std::vector<uint8_t>& bmp) {
    if (path.empty()) return false;
    const size_t cut = path.find_last_of(L"\\/");
    if (cut != std::wstring::npos && cut != 0) {
        const std::wstring folder = path.substr(0, cut);
        const std::filesystem::path real(Util::Convert::Utf8FromWS(FS::ConvertToPureFile(folder)));
        std::error_code error;
        if (std::filesystem::exists(real, error) && !std::filesystem::is_directory(real, error)) {
            NEX_LOG(kLevel, kTag, L"\"%ls\" is not a directory, attrib[0x%08lx]", folder.c_str(), 0x20ul);
            return false;
        }
        // A failure is only logged: the folder may have appeared since the check, and if it is
        // still missing the open below fails and gives false.
        if (!std::filesystem::exists(real, error) && !std::filesystem::create_directory(real, error))
            NEX_LOG(kLevel, kTag, L"CreateDirectory(\"%ls\", ...) lasterr[%lu]", folder.c_str(),
                    static_cast<unsigned long>(error.value()));
    }
    const std::string real = Util::Convert::Utf8FromWS(FS::ConvertToPureFile(path));
    FILE* file = real.empty() ? nullptr : std::fopen(real.c_str(), "wb");
    if (!file) {
        NEX_LOG(kLevel, kTag, L"CreateFile(\"%ls\", ...) lasterr[%lu]", path.c_str(), static_cast<unsigned long>(errno));
        return false;
    }
    const bool written = std::fwrite(bmp.data(), 1, bmp.size(), file) == bmp.size();
    // Closed even after a short write; closing flushes the buffer, so a full disk may show only
    // here.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        NEX_LOG(kLevel, kTag, L"WriteFile(\"%ls\", ...) lasterr[%lu]", path.c_str(), static_cast<unsigned long>(errno));
        return false;
    }
    return true;
}

}  // namespace camera

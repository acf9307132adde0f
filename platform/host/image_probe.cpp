/*
 * Vets a PNG on disk in two stages, a look at its first 24 bytes and then a full cairo decode
 * whose pixels are thrown away, and reports the size it read. Keeping a download puts a file size
 * check before that probe and copies the file to its target when both pass.
 */
#include "platform/host/image_probe.h"

#include <cairo.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/log.h"
#include "platform/host/host_files.h"
#include "platform/host/mv_string.h"

namespace Util::Image {

bool ProbeImageFile(const std::wstring& hostPath, uint32_t maxSide, int32_t* cx, int32_t* cy) {
    const std::string path = Util::Convert::Utf8FromWS(::FS::ConvertToPureFile(hostPath));
    // 24 bytes reach just past the fields used here: the signature at 0, the chunk type at 12, the
    // width at 16 and the height at 20. A shorter file fails the read and is refused.
    unsigned char head[24] = {};
    std::ifstream in(path, std::ios::binary);
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (path.empty() || !in.read(reinterpret_cast<char*>(head), sizeof head) ||
        std::memcmp(head, kSignature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) {
        vxsyslog(VXLOG_WARNING, "ImageProbe", __LINE__, "%s is no PNG picture", path.c_str());
        return false;
    }
    // PNG stores its numbers with the high byte first: 00 00 01 00 gives 256.
    auto be = [&](int at) {
        return static_cast<uint32_t>(head[at]) << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3];
    };
    const uint32_t width = be(16), height = be(20);
    if (width == 0 || height == 0 || width > maxSide || height > maxSide) {
        vxsyslog(VXLOG_WARNING, "ImageProbe", __LINE__, "%s is %ux%u, beyond %u a side", path.c_str(), width,
                 height, maxSide);
        return false;
    }
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!ok) {
        vxsyslog(VXLOG_WARNING, "ImageProbe", __LINE__, "%s does not decode", path.c_str());
        return false;
    }
    if (cx) *cx = static_cast<int32_t>(width);
    if (cy) *cy = static_cast<int32_t>(height);
    return true;
}

bool KeepDownloadedPicture(const std::wstring& download, const std::wstring& folder, const std::wstring& target,
                           uint64_t maxBytes, uint32_t maxSide) {
    std::error_code ec;
    const uintmax_t size =
        std::filesystem::file_size(Util::Convert::Utf8FromWS(::FS::ConvertToPureFile(download)), ec);
    bool ok = !ec && size <= maxBytes;
    if (!ok) {
        vxsyslog(VXLOG_WARNING, "ImageProbe", __LINE__, "a downloaded picture is missing or past %llu bytes",
                 static_cast<unsigned long long>(maxBytes));
    }
    ok = ok && ProbeImageFile(download, maxSide, nullptr, nullptr);
    // Each step runs when the ones before it succeeded, so a refused picture leaves no new folder
    // behind.
    ok = ok && ::FS::CreateDirectoryW(folder) && ::FS::CopyFileW(download, target, false);
    ::FS::DeleteFileW(download);
    return ok;
}

}  // namespace Util::Image

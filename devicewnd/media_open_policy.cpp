/*
 * Decides whether a received file may be opened, first by where it lies, then by its content:
 * fixed signatures for a video, a decoding probe for a picture.
 */
#include "devicewnd/media_open_policy.h"

#include <cstring>
#include <fstream>

#include "devicewnd/message_media_downloader.h"
#include "platform/host/image_probe.h"
#include "platform/host/mv_string.h"

namespace devicewnd {
namespace {

// The largest picture side a device sends; the probe decodes, so this bounds what it allocates.
constexpr uint32_t kMaxPictureSide = 8192;

}  // namespace

bool IsVideoFileByContent(const std::wstring& plainPath) {
    std::ifstream in(Util::Convert::Utf8FromWS(plainPath), std::ios::binary);
    char head[12] = {};
    // Twelve bytes reach the end of the last signature, "AVI " at 8 to 11; a shorter or unreadable
    // file counts as no video.
    if (!in.read(head, sizeof head)) return false;
    const auto is = [&](size_t at, const char* magic) { return std::memcmp(head + at, magic, std::strlen(magic)) == 0; };
    return is(4, "ftyp") || is(0, "FLV\x01") || (is(0, "RIFF") && is(8, "AVI ")) || is(0, "\x1A\x45\xDF\xA3");
}

bool MayOpenMediaFile(const std::wstring& plainPath, int32_t datatype) {
    // Comes first, so that no file outside the folder is read.
    if (!IsInsideReceiveFolder(plainPath)) return false;
    if (datatype == kMediaVideo) return IsVideoFileByContent(plainPath);
    int32_t cx = 0, cy = 0;
    return datatype == kMediaPicture && Util::Image::ProbeImageFile(plainPath, kMaxPictureSide, &cx, &cy);
}

}  // namespace devicewnd

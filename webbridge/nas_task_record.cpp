/*
 * Reads and writes single fields of a task record, sorts file names into kinds, and builds and
 * checks the names that tasks use. The functions keep no state between calls and need no order.
 * The record accessors accept a null record: reads give 0 or an empty string, writes do nothing.
 */
#include "webbridge/nas_task_record.h"

#include <algorithm>
#include <cwctype>

#include "platform/host/host_file_mounts.h"

namespace webbridge {

// The property bag holds the field as an unsigned word, so the casts here and in SetTaskShort
// carry the sign: -1 is stored as 65535 and read back as -1.
int16_t GetTaskShort(IMVData* record, const char* key) {
    uint16_t value = 0;
    if (record) record->GetWord(key, &value);
    return static_cast<int16_t>(value);
}

void SetTaskShort(IMVData* record, const char* key, int16_t value) {
    if (record) record->SetWord(key, static_cast<uint16_t>(value));
}

std::wstring GetTaskStr(IMVData* record, const char* key) {
    return record ? Util::Data::GetMVDataStr(record, key).str() : std::wstring();
}

uint64_t GetTaskU64(IMVData* record, const char* key) {
    uint64_t value = 0;
    if (record) record->GetUInt64(key, &value);
    return value;
}

int16_t FileKindOfName(const std::wstring& fileName) {
    static const wchar_t* const kImage[] = {L"png", L"jpg", L"jpeg", L"bmp", L"gif", L"tif", L"iff", L"jp2",
                                            L"pcx", L"psd", L"ras", L"rsb", L"sgi", L"tga", L"wbmp"};
    static const wchar_t* const kVideo[] = {L"avi", L"rmvb", L"rm",  L"asf", L"divx", L"mpg",
                                            L"mpeg", L"mpe", L"wmv", L"mp4", L"mkv",  L"vob"};
    static const wchar_t* const kAudio[] = {L"aif", L"aiff", L"au",  L"mp1", L"mp2", L"mp3", L"asx",
                                            L"m3u", L"pls",  L"mlv", L"mpv", L"mpa", L"ra",  L"ram",
                                            L"snd", L"wav",  L"wma", L"mid", L"mmf", L"amr", L"voc",
                                            L"ins", L"cda",  L"aac", L"flac"};
    std::wstring suffix = Util::FS::GetFileSuffix(fileName);
    // The lists hold lower-case suffixes without a dot, so the suffix of "Photo.JPG" has to arrive
    // as "JPG" to become "jpg" and match kImage.
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](wchar_t c) { return std::towlower(c); });
    if (suffix.empty()) return NEXTask::FileKind_Other;
    auto in = [&suffix](const auto& list) {
        return std::any_of(std::begin(list), std::end(list), [&suffix](const wchar_t* s) { return suffix == s; });
    };
    if (in(kImage)) return NEXTask::FileKind_Image;
    if (in(kVideo)) return NEXTask::FileKind_Video;
    if (in(kAudio)) return NEXTask::FileKind_Audio;
    return NEXTask::FileKind_Other;
}

std::wstring MakeFreeTaskKey(uint32_t time, const std::wstring& fileName,
                             const std::function<bool(const std::wstring&)>& taken) {
    const std::wstring stamp = std::to_wstring(time);
    std::wstring key = stamp + L"_" + fileName;
    // With "100_a.txt" and "100-2_a.txt" taken, the result is "100-3_a.txt". Nothing is reserved,
    // so a caller must store the key before asking for another, and `taken` has to return false at
    // some point for the loop to end.
    for (uint32_t n = 2; taken(key); ++n) key = stamp + L"-" + std::to_wstring(n) + L"_" + fileName;
    return key;
}

bool IsPlainFileName(const std::wstring& name) {
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring::npos;
}

}  // namespace webbridge

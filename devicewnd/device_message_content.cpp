/*
 * Turns device message records into host property bags and back, and reads single values straight
 * from a bag. Writing puts the head first, then the kind's own keys through WriteKind; reading
 * takes the same route through ReadInto, which replaces the record only when every key was read.
 * Each WriteKind therefore has to agree with the FromMsgData of its class in key names and value
 * types. A new record takes its account id from the engine and its random word from the host,
 * while its time stays 0 until someone sets it.
 */
#include "devicewnd/device_message_content.h"

#include "platform/host/host_random.h"
#include "plugin/engine_interfaces.h"
#include "plugin/host_context.h"

namespace devicewnd {

uint64_t EngineTinyId() {
    CComPtr<INEXEngine> engine;
    uint64_t tinyId = 0;
    if (!plugin::GetNEXEngine(engine) || !engine || FAILED(engine->GetTinyId(&tinyId))) return 0;
    return tinyId;
}

namespace {

// The magnitude of the host's signed random number (INT32_MIN gives 0x80000000).
uint32_t AbsRandom() {
    // Negating in unsigned arithmetic avoids the signed overflow that INT32_MIN would cause. For
    // -5 the word is 0xFFFFFFFB, and 0 minus that wraps to 5.
    const auto word = static_cast<uint32_t>(Util::Sys::Random());
    return static_cast<int32_t>(word) < 0 ? 0u - word : word;
}

// An empty key is written too, with size 0, because reading fails when one of the kind's keys is
// absent.
void PutKey(IMVData* bag, const char* key, const ByteString& bytes) {
    bag->SetBuf(key, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Copies by SysStringLen, so characters after an embedded null survive, and takes a null BSTR as
// an empty string. On failure out keeps its value.
bool GetText(IMVData* bag, const char* key, std::wstring& out) {
    BSTR text = nullptr;
    if (FAILED(bag->GetStr(key, &text))) return false;
    out.assign(text ? text : L"", text ? SysStringLen(text) : 0);
    SysFreeString(text);
    return true;
}

}  // namespace

// The body can stay in this source file because the FromMsgData methods that instantiate it are
// all here; a record kind defined in another source file could not use it.
template <class Record, class ReadKind>
bool DeviceMessageContent::ReadInto(Record& record, IMVData* bag, ReadKind readKind) {
    if (!bag) return false;
    Record read(record);
    if (!static_cast<DeviceMessageContent&>(read).ReadHead(bag) || !readKind(read, bag)) return false;
    record = std::move(read);
    return true;
}

// The random word tells apart messages that share a second, since an id is made of time and rand.
DeviceMessageContent::DeviceMessageContent(uint32_t type, uint64_t din)
    : dwType(type), u64SelfUin(EngineTinyId()), u64SendUin(din), u64FriendUin(din), dwRand(AbsRandom()) {}

bool DeviceMessageContent::ToMsgData(CComPtr<IMVData>& out) const {
    CComPtr<IMVData> bag;
    if (FAILED(Util::Data::CreateMVData(&bag)) || !bag) return false;
    bag->SetDWord(kKeyType, dwType);
    bag->SetDWord(kKeyReadFlag, dwReadFlag);
    bag->SetDWord(kKeySendFlag, dwSendFlag);
    bag->SetDWord(kKeyTroopFlag, dwTroopFlag);
    bag->SetUInt64(kKeySelfUin, u64SelfUin);
    bag->SetStr(kKeyTitle, strTitle.c_str());
    bag->SetUInt64(kKeySendUin, u64SendUin);
    bag->SetUInt64(kKeyFriendUin, u64FriendUin);
    bag->SetDWord(kKeyTime, dwTime);
    bag->SetDWord(kKeyRand, dwRand);
    // The caller's pointer is assigned only after the kind's keys are written, so a failed call
    // leaves it as it was.
    if (!WriteKind(bag.get())) return false;
    out = std::move(bag);
    return true;
}

// Stops at the first missing key with the earlier fields already overwritten, so it must run on a
// copy, as ReadInto does.
bool DeviceMessageContent::ReadHead(IMVData* bag) {
    return SUCCEEDED(bag->GetDWord(kKeyType, &dwType)) &&
           SUCCEEDED(bag->GetDWord(kKeyReadFlag, &dwReadFlag)) &&
           SUCCEEDED(bag->GetDWord(kKeySendFlag, &dwSendFlag)) &&
           SUCCEEDED(bag->GetDWord(kKeyTroopFlag, &dwTroopFlag)) &&
           SUCCEEDED(bag->GetUInt64(kKeySelfUin, &u64SelfUin)) && GetText(bag, kKeyTitle, strTitle) &&
           SUCCEEDED(bag->GetUInt64(kKeySendUin, &u64SendUin)) &&
           SUCCEEDED(bag->GetUInt64(kKeyFriendUin, &u64FriendUin)) &&
           SUCCEEDED(bag->GetDWord(kKeyTime, &dwTime)) && SUCCEEDED(bag->GetDWord(kKeyRand, &dwRand));
}

// A record made with din 0, as the default constructor does, names no media source; its channel
// type comes with the bag.
AudioMessageContent::AudioMessageContent(uint64_t din)
    : DeviceMessageContent(kMsgTypeAudio, din), nChannelType(din ? kChannelFileKey : kChannelNone) {}

bool AudioMessageContent::WriteKind(IMVData* bag) const {
    bag->SetDWord(kKeyDuration, dwDuration);
    bag->SetStr(kKeyAudioFilePath, strFilePath.c_str());
    bag->SetInt(kKeyChannelType, nChannelType);
    PutKey(bag, kKeyAudioFileKey, bufFileKey);
    PutKey(bag, kKeyAudioFileKey2, bufFileKey2);
    return true;
}

bool AudioMessageContent::FromMsgData(IMVData* bag) {
    return ReadInto(*this, bag, [](AudioMessageContent& r, IMVData* b) {
        return SUCCEEDED(b->GetDWord(kKeyDuration, &r.dwDuration)) &&
               GetText(b, kKeyAudioFilePath, r.strFilePath) &&
               SUCCEEDED(b->GetInt(kKeyChannelType, &r.nChannelType)) &&
               GetMsgKey(b, kKeyAudioFileKey, r.bufFileKey) && GetMsgKey(b, kKeyAudioFileKey2, r.bufFileKey2);
    });
}

// Both channel types start as kChannelFileKey even for din 0, unlike the voice record;
// ParseStructMsg resets them before it looks for media.
StructMessageContent::StructMessageContent(uint64_t din) : DeviceMessageContent(kMsgTypeStruct, din) {}

bool StructMessageContent::WriteKind(IMVData* bag) const {
    bag->SetStr(kKeyCoverFilePath, strCoverFilePath.c_str());
    bag->SetStr(kKeyDigest, strDigest.c_str());
    bag->SetDWord(kKeyAppearTime, dwAppearTime);
    bag->SetStr(kKeyGuideWords, strGuideWords.c_str());
    bag->SetDWord(kKeyDatatype, dwDataType);
    bag->SetStr(kKeyMediaFilePath, strMediaFilePath.c_str());
    bag->SetInt(kKeyCoverChanelType, nCoverChannelType);
    bag->SetInt(kKeyMediaChanelType, nMediaChannelType);
    PutKey(bag, kKeyCoverFileKey, bufCoverFileKey);
    PutKey(bag, kKeyMediaFileKey, bufMediaFileKey);
    PutKey(bag, kKeyCoverFileKey2, bufCoverFileKey2);
    PutKey(bag, kKeyMediaFileKey2, bufMediaFileKey2);
    return true;
}

bool StructMessageContent::FromMsgData(IMVData* bag) {
    return ReadInto(*this, bag, [](StructMessageContent& r, IMVData* b) {
        // Cover and media each have their own path, two keys and channel type, and all of them
        // must be present, even when the message uses only one of the two.
        return GetText(b, kKeyCoverFilePath, r.strCoverFilePath) && GetText(b, kKeyDigest, r.strDigest) &&
               SUCCEEDED(b->GetDWord(kKeyAppearTime, &r.dwAppearTime)) &&
               GetText(b, kKeyGuideWords, r.strGuideWords) &&
               SUCCEEDED(b->GetDWord(kKeyDatatype, &r.dwDataType)) &&
               GetText(b, kKeyMediaFilePath, r.strMediaFilePath) &&
               SUCCEEDED(b->GetInt(kKeyCoverChanelType, &r.nCoverChannelType)) &&
               SUCCEEDED(b->GetInt(kKeyMediaChanelType, &r.nMediaChannelType)) &&
               GetMsgKey(b, kKeyCoverFileKey, r.bufCoverFileKey) &&
               GetMsgKey(b, kKeyMediaFileKey, r.bufMediaFileKey) &&
               GetMsgKey(b, kKeyCoverFileKey2, r.bufCoverFileKey2) &&
               GetMsgKey(b, kKeyMediaFileKey2, r.bufMediaFileKey2);
    });
}

bool TextMessageContent::WriteKind(IMVData* bag) const {
    bag->SetStr(kKeyRawMsg, strRawMsg.c_str());
    return true;
}

bool TextMessageContent::FromMsgData(IMVData* bag) {
    return ReadInto(*this, bag,
                    [](TextMessageContent& r, IMVData* b) { return GetText(b, kKeyRawMsg, r.strRawMsg); });
}

bool FileMessageContent::WriteKind(IMVData* bag) const {
    bag->SetStr(kKeyFilePath, strFilePath.c_str());
    bag->SetStr(kKeyFileName, strFileName.c_str());
    bag->SetUInt64(kKeyFileSize, u64FileSize);
    // Status and progress are signed and go through SetInt, the data type through SetDWord;
    // FromMsgData uses the matching getters.
    bag->SetInt(kKeyStatus, nStatus);
    bag->SetDWord(kKeyDatatype, dwDataType);
    bag->SetInt(kKeyProgress, nProgress);
    bag->SetUInt64(kKeySessionID, u64SessionID);
    return true;
}

bool FileMessageContent::FromMsgData(IMVData* bag) {
    return ReadInto(*this, bag, [](FileMessageContent& r, IMVData* b) {
        return GetText(b, kKeyFilePath, r.strFilePath) && GetText(b, kKeyFileName, r.strFileName) &&
               SUCCEEDED(b->GetUInt64(kKeyFileSize, &r.u64FileSize)) &&
               SUCCEEDED(b->GetInt(kKeyStatus, &r.nStatus)) &&
               SUCCEEDED(b->GetDWord(kKeyDatatype, &r.dwDataType)) &&
               SUCCEEDED(b->GetInt(kKeyProgress, &r.nProgress)) &&
               SUCCEEDED(b->GetUInt64(kKeySessionID, &r.u64SessionID));
    });
}

// 0 can stand for a missing type because the message types start at 101.
uint32_t GetMsgType(IMVData* bag) {
    uint32_t type = 0;
    if (!bag || FAILED(bag->GetDWord(kKeyType, &type))) return 0;
    return type;
}

bool GetMsgTime(IMVData* bag, uint32_t& time) { return bag && SUCCEEDED(bag->GetDWord(kKeyTime, &time)); }
bool GetMsgRand(IMVData* bag, uint32_t& rand) { return bag && SUCCEEDED(bag->GetDWord(kKeyRand, &rand)); }
bool GetMsgSendUin(IMVData* bag, uint64_t& uin) {
    return bag && SUCCEEDED(bag->GetUInt64(kKeySendUin, &uin));
}

// id is written only once both halves are read. Time 1 and rand 2 give 0x0000000100000002; the
// history's form has the words swapped, so convert with SwapIdForm before using the id there.
bool GetMsgId(IMVData* bag, uint64_t& id) {
    uint32_t time = 0, rand = 0;
    if (!GetMsgTime(bag, time) || !GetMsgRand(bag, rand)) return false;
    id = MakeMsgId(time, rand);
    return true;
}

bool GetMsgKey(IMVData* bag, const char* key, ByteString& out) {
    CComPtr<IMVBuffer> buffer;
    if (!bag || FAILED(bag->GetBuf(key, &buffer)) || !buffer) return false;
    const uint32_t size = buffer->GetSize();
    // Checked before the copy, so an oversized buffer costs no allocation; exactly 1048576 bytes
    // still pass.
    if (size > kMaxKeyBufferSize) return false;
    const uint8_t* data = buffer->GetData();
    // A buffer with no data pointer gives an empty key and still counts as read.
    out.assign(data, data + (data ? size : 0));
    return true;
}

}  // namespace devicewnd

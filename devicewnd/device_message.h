// Device messages: the typed record (DeviceMessageContent and its four kinds) that parsers and
// bubbles work with, and the keys of its host property-bag form, which the host's history stores
// and which travels between the plug-in's components. The bag keys are a stored format: their
// spelling ("NEX_sendFlag", "NEX_CoverChanelType", ...) must not change.
// Records and bags are not locked: one thread (the host's main thread) uses them at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/host/mv_data.h"

namespace devicewnd {

// Keys of the common head, in the bag's order.
inline constexpr char kKeyType[] = "NEX_Type";
inline constexpr char kKeyReadFlag[] = "NEX_ReadFlag";
inline constexpr char kKeySendFlag[] = "NEX_sendFlag";
inline constexpr char kKeyTroopFlag[] = "NEX_TroopFlag";
inline constexpr char kKeySelfUin[] = "NEX_SelfUin";
inline constexpr char kKeyTitle[] = "NEX_Title";
inline constexpr char kKeySendUin[] = "NEX_SendUin";
inline constexpr char kKeyFriendUin[] = "NEX_FriendUin";
inline constexpr char kKeyTime[] = "NEX_Time";
inline constexpr char kKeyRand[] = "NEX_Rand";

// Voice.
inline constexpr char kKeyDuration[] = "NEX_Duration";
inline constexpr char kKeyAudioFileKey[] = "NEX_AudioFileKey";
inline constexpr char kKeyAudioFileKey2[] = "NEX_AudioFileKey2";
inline constexpr char kKeyAudioFilePath[] = "NEX_AudioFilePath";
inline constexpr char kKeyChannelType[] = "NEX_ChannelType";

// Structured (picture or video).
inline constexpr char kKeyCoverFilePath[] = "NEX_CoverFilePath";
inline constexpr char kKeyDigest[] = "NEX_Digest";
inline constexpr char kKeyAppearTime[] = "NEX_AppearTime";
inline constexpr char kKeyGuideWords[] = "NEX_GuideWords";
inline constexpr char kKeyDatatype[] = "NEX_Datatype";  // also of file messages
inline constexpr char kKeyMediaFilePath[] = "NEX_MediaFilePath";
inline constexpr char kKeyCoverFileKey[] = "NEX_CoverFileKey";
inline constexpr char kKeyMediaFileKey[] = "NEX_MediaFileKey";
inline constexpr char kKeyCoverFileKey2[] = "NEX_CoverFileKey2";
inline constexpr char kKeyMediaFileKey2[] = "NEX_MediaFileKey2";
inline constexpr char kKeyCoverChanelType[] = "NEX_CoverChanelType";
inline constexpr char kKeyMediaChanelType[] = "NEX_MediaChanelType";

// Text.
inline constexpr char kKeyRawMsg[] = "NEX_RawMsg";

// File (also print jobs).
inline constexpr char kKeyFileName[] = "NEX_FileName";
inline constexpr char kKeyFilePath[] = "NEX_FilePath";
inline constexpr char kKeyFileSize[] = "NEX_FileSize";
inline constexpr char kKeySessionID[] = "NEX_SessionID";
inline constexpr char kKeyStatus[] = "NEX_Status";
inline constexpr char kKeyProgress[] = "NEX_Progress";

// Keys other components set on a message bag: a save that replaces the stored message of the same
// identity, and the receiver's history answer.
inline constexpr char kKeyReplace[] = "bReplace";
inline constexpr char kKeyGetMsgReverse[] = "NEX_GetMsgReverse";
inline constexpr char kKeyHistoryDataArray[] = "NEX_HistoryDataArray";

// NEX_Type.
enum MsgType : uint32_t {
    kMsgTypeAudio = 101,
    kMsgTypeStruct = 102,
    kMsgTypeText = 103,
    kMsgTypeFile = 104,
};

// Where a voice or structured message's media comes from.
enum ChannelType : int32_t {
    kChannelNone = 0,
    kChannelFileKey = 1,   // a file key of the file server, downloaded by key
    kChannelUrl = 2,       // a URL standing in the key field; nothing is downloaded
    kChannelMiniFile = 3,  // a small file, downloaded with its second key
};

// NEX_Datatype of structured messages.
enum StructDataType : uint32_t {
    kDataTypeOther = 0,
    kDataTypePicture = 1,
    kDataTypeVideo = 2,
};

// The data points in which devices send messages (JSON bodies).
inline constexpr uint32_t kPropertyAudioMsg = 10003;
inline constexpr uint32_t kPropertyAudioMsg2 = 10013;
inline constexpr uint32_t kPropertyStructMsg = 10004;
inline constexpr uint32_t kPropertyStructMsg2 = 10012;
inline constexpr uint32_t kPropertyTextMsg = 10007;

// A key stored as a buffer may be at most this long; a longer one fails a bag's reading.
inline constexpr uint32_t kMaxKeyBufferSize = 1048576;

// The one 64-bit form of a message's identity (time, rand): time in the high word.
inline constexpr uint64_t MakeMsgId(uint32_t time, uint32_t rand) {
    return (static_cast<uint64_t>(time) << 32) | rand;
}
// The history's form of the same pair: time in the low word, rand in the high word.
inline constexpr uint64_t MakeHistoryPos(uint32_t time, uint32_t rand) {
    return (static_cast<uint64_t>(rand) << 32) | time;
}
// The one conversion between the two forms, either way (it swaps the words): every id that goes
// into or comes out of the history in the history's form passes here.
inline constexpr uint64_t SwapIdForm(uint64_t id) { return (id << 32) | (id >> 32); }

using ByteString = std::vector<uint8_t>;

}  // namespace devicewnd

// The typed record of a device message (the common head and one record per kind) and its two
// conversions to and from the host property bag with the NEX_* keys (device_message.h). A bag
// that lacks any key of its kind, or holds a key buffer over 1 MiB, converts to nothing and leaves
// the record as it was. Records are plain values; the host's main thread makes and reads them
// (the constructors ask the engine for the account's tiny id).
#pragma once

#include <cstdint>
#include <string>

#include "devicewnd/device_message.h"

namespace devicewnd {

class DeviceMessageContent {
public:
    virtual ~DeviceMessageContent() = default;

    // A new bag with the head keys in order, then the kind's keys; false when no bag can be made.
    bool ToMsgData(CComPtr<IMVData>& out) const;
    // Every head key and every kind key of `bag`, or false with the record unchanged.
    virtual bool FromMsgData(IMVData* bag) = 0;
    uint64_t GetMsgId() const { return MakeMsgId(dwTime, dwRand); }

    uint32_t dwType = 0;
    uint32_t dwReadFlag = 0;
    uint32_t dwSendFlag = 0;  // 0 received from the device; 1 and 2 the user's own side
    uint32_t dwTroopFlag = 0;
    uint64_t u64SelfUin = 0;
    std::wstring strTitle;
    uint64_t u64SendUin = 0;
    uint64_t u64FriendUin = 0;
    uint32_t dwTime = 0;  // server time, seconds
    uint32_t dwRand = 0;

protected:
    // The head of a new message of `type` for device `din` (0: none): the engine's tiny id as self
    // id, `din` as sender and peer, a fresh random word.
    DeviceMessageContent(uint32_t type, uint64_t din);
    DeviceMessageContent(const DeviceMessageContent&) = default;
    DeviceMessageContent& operator=(const DeviceMessageContent&) = default;

    virtual bool WriteKind(IMVData* bag) const = 0;
    bool ReadHead(IMVData* bag);
    // Reads head and kind (`readKind`) into a copy, so a bag that fails leaves `record` untouched.
    template <class Record, class ReadKind>
    static bool ReadInto(Record& record, IMVData* bag, ReadKind readKind);
};

class AudioMessageContent final : public DeviceMessageContent {
public:
    AudioMessageContent() : AudioMessageContent(0) {}
    // Made for a device, the media is a file-server key until a parser says otherwise.
    explicit AudioMessageContent(uint64_t din);
    bool FromMsgData(IMVData* bag) override;

    uint32_t dwDuration = 0;
    ByteString bufFileKey;
    ByteString bufFileKey2;
    std::wstring strFilePath;
    int32_t nChannelType = kChannelNone;

private:
    bool WriteKind(IMVData* bag) const override;
};

class StructMessageContent final : public DeviceMessageContent {
public:
    StructMessageContent() : StructMessageContent(0) {}
    explicit StructMessageContent(uint64_t din);
    bool FromMsgData(IMVData* bag) override;

    std::wstring strCoverFilePath;
    std::wstring strDigest;
    uint32_t dwAppearTime = 0;
    std::wstring strGuideWords;
    uint32_t dwDataType = kDataTypeOther;
    std::wstring strMediaFilePath;
    ByteString bufCoverFileKey;
    ByteString bufMediaFileKey;
    ByteString bufCoverFileKey2;
    ByteString bufMediaFileKey2;
    int32_t nCoverChannelType = kChannelFileKey;
    int32_t nMediaChannelType = kChannelFileKey;

private:
    bool WriteKind(IMVData* bag) const override;
};

class TextMessageContent final : public DeviceMessageContent {
public:
    TextMessageContent() : TextMessageContent(0) {}
    explicit TextMessageContent(uint64_t din) : DeviceMessageContent(kMsgTypeText, din) {}
    bool FromMsgData(IMVData* bag) override;

    std::wstring strRawMsg;

private:
    bool WriteKind(IMVData* bag) const override;
};

class FileMessageContent final : public DeviceMessageContent {
public:
    FileMessageContent() : FileMessageContent(0) {}
    explicit FileMessageContent(uint64_t din) : DeviceMessageContent(kMsgTypeFile, din) {}
    bool FromMsgData(IMVData* bag) override;

    std::wstring strFileName;
    std::wstring strFilePath;
    uint64_t u64FileSize = 0;
    uint64_t u64SessionID = 0;
    int32_t nStatus = 0;
    int32_t nProgress = 0;
    uint32_t dwDataType = 0;

private:
    bool WriteKind(IMVData* bag) const override;
};

// The signed-in account's tiny id as the engine has it; 0 without an engine or before its login.
uint64_t EngineTinyId();

// Small readers of a message bag; each false (0 for the type) when its key is missing.
uint32_t GetMsgType(IMVData* bag);
bool GetMsgTime(IMVData* bag, uint32_t& time);
bool GetMsgRand(IMVData* bag, uint32_t& rand);
bool GetMsgSendUin(IMVData* bag, uint64_t& uin);
// MakeMsgId of the bag's time and rand; false unless both are there.
bool GetMsgId(IMVData* bag, uint64_t& id);
// A key buffer of the bag (at most kMaxKeyBufferSize bytes); false when missing or too long.
bool GetMsgKey(IMVData* bag, const char* key, ByteString& out);

}  // namespace devicewnd

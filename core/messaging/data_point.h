// Data points: one property value of a device (property id, value, value type), exchanged as CC
// messages of sub type 0x09. The records the flat API and the callbacks pass around, and the codec
// of the data-point message {1: API name, 2: one message per point}. The codec is pure: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Bytes a data point points at; whoever fills the record owns them.
struct tag_st_dp_buf {
    uint8_t* pBuf = nullptr;
    uint32_t dwLen = 0;
};

struct tag_st_data_point {
    uint32_t dwPropertyId = 0;   // wire field 1
    tag_st_dp_buf bufValueData;  // 2
    tag_st_dp_buf bufValueType;  // 3, such as "string"
    tag_st_dp_buf bufSeq;        // 4, the sequence number as decimal text
    uint32_t dwWord5 = 0;        // 5
    tag_st_dp_buf bufExtra;      // 6
};

// The sender of received data points. Points that arrive as a buffer message leave the instance
// words and the guid zero.
struct tag_st_dp_source {
    uint64_t ddwFromDin = 0;
    uint32_t dwClientType = 0;
    uint32_t dwAppPid = 0;
    uint32_t dwInstId = 0;
    uint32_t dwPlatform = 0;
    uint32_t dwOpenAppId = 0;
    uint32_t dwProductId = 0;
    uint32_t dwSSOBid = 0;
    tag_st_dp_buf bufGuid;
};

inline constexpr const char* kApiSetDataPoint = "set_data_point";
inline constexpr const char* kApiSetDataPointRes = "set_data_point_res";

// Results of the codec.
enum : uint32_t {
    kDPOk = 0,
    kDPUnparseable = 1,
    kDPMissingArgument = 3,
    kDPBufferTooSmall = 4,
};

// The next number of the sequence counter that every sender shares; each call gives a new one.
uint32_t NextDataPointSeq();
// Test only: makes `last` the counter's latest number, so that the next one is `last` + 1.
void SetDataPointSeqForTest(uint32_t last);

// Serialises the message; a point whose sequence text is missing or not the canonical decimal of
// its number gets the next number of the counter.
uint32_t EncodeDataPoints(const uint8_t* apiName, uint32_t apiNameLen, const tag_st_data_point* points,
                          uint32_t count, std::string* out);
// Called twice: with too small buffers it writes the sizes needed back and answers 4; then it fills
// the API name and the points, each byte field a new zero-terminated copy (FreeDataPoints).
uint32_t DecodeDataPoints(const uint8_t* data, uint32_t len, uint8_t* apiName, uint32_t* apiNameSize,
                          tag_st_data_point* points, uint32_t* count);
void FreeDataPoints(tag_st_data_point* points, uint32_t count);

// The two decoding passes and the release of the copies, for one received message.
class CDecodedDataPoints {
public:
    CDecodedDataPoints() = default;
    CDecodedDataPoints(const CDecodedDataPoints&) = delete;
    CDecodedDataPoints& operator=(const CDecodedDataPoints&) = delete;
    ~CDecodedDataPoints() { FreeDataPoints(m_vecPoints.data(), static_cast<uint32_t>(m_vecPoints.size())); }

    // False when the bytes are missing or do not parse.
    bool Decode(const uint8_t* data, uint32_t len);
    const std::string& ApiName() const { return m_strApiName; }
    tag_st_data_point* Points() { return m_vecPoints.data(); }
    uint32_t Count() const { return static_cast<uint32_t>(m_vecPoints.size()); }

private:
    std::string m_strApiName;
    std::vector<tag_st_data_point> m_vecPoints;
};

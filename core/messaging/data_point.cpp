/*
 * Translates between arrays of data points and the bytes of one message. Encoding fills a field
 * store and serialises it; decoding parses the bytes and copies the fields into new heap buffers
 * that the caller must release. Decoding reports the needed sizes first and fills on a second
 * call, and CDecodedDataPoints runs both passes and keeps the result. The state shared between
 * calls is an atomic counter, which numbers points that have no usable sequence text.
 */
#include "core/messaging/data_point.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/messaging/message_field_store.h"

namespace {

std::atomic<uint32_t> g_dwSeqCounter{0};

// The sequence text of a point as it is sent.
std::string SeqText(const tag_st_data_point& point) {
    // A text is kept if printing its parsed number gives the same text back: "7" stays, while
    // "007" prints as "7" and "7a" parses as 7, so both are replaced by a new number.
    if (point.bufSeq.pBuf) {
        const std::string given(reinterpret_cast<const char*>(point.bufSeq.pBuf), point.bufSeq.dwLen);
        char canonical[16];
        std::snprintf(canonical, sizeof canonical, "%u",
                      static_cast<uint32_t>(std::strtoul(given.c_str(), nullptr, 10)));
        if (given == canonical) return given;
    }
    return std::to_string(NextDataPointSeq());
}

void SetIfPresent(MessageFieldStore* store, uint32_t field, const tag_st_dp_buf& buf) {
    if (buf.pBuf) store->SetBytes(field, buf.pBuf, buf.dwLen);
}

tag_st_dp_buf CopyOut(const std::string& bytes) {
    tag_st_dp_buf buf;
    // The extra byte holds a zero that dwLen does not count. It also gives an empty field a
    // non-null buffer, which tells it apart from an absent one.
    buf.pBuf = new uint8_t[bytes.size() + 1];
    std::memcpy(buf.pBuf, bytes.data(), bytes.size());
    buf.pBuf[bytes.size()] = 0;
    buf.dwLen = static_cast<uint32_t>(bytes.size());
    return buf;
}

void Release(tag_st_dp_buf& buf) {
    delete[] buf.pBuf;
    // Resetting the record makes a second release harmless, since delete[] accepts null.
    buf = {};
}

}  // namespace

// fetch_add returns the value before the addition, so adding one gives the number this call
// claimed; the first is 1.
uint32_t NextDataPointSeq() { return g_dwSeqCounter.fetch_add(1) + 1; }

void SetDataPointSeqForTest(uint32_t last) { g_dwSeqCounter = last; }

uint32_t EncodeDataPoints(const uint8_t* apiName, uint32_t apiNameLen, const tag_st_data_point* points,
                          uint32_t count, std::string* out) {
    if (!apiName || !points || count == 0 || !out) return kDPMissingArgument;
    MessageFieldStore message;
    message.SetBytes(1, apiName, apiNameLen);
    for (uint32_t i = 0; i < count; ++i) {
        const tag_st_data_point& point = points[i];
        MessageFieldStore* item = message.AddMessage(2);
        item->SetUInt32(1, point.dwPropertyId);
        SetIfPresent(item, 2, point.bufValueData);
        SetIfPresent(item, 3, point.bufValueType);
        item->SetBytes(4, SeqText(point));
        SetIfPresent(item, 6, point.bufExtra);
        // Sent as a signed number, so 0xFFFFFFFF goes out as -1.
        item->SetInt32(5, static_cast<int32_t>(point.dwWord5));
    }
    message.SerializeToString(out, false);
    return kDPOk;
}

uint32_t DecodeDataPoints(const uint8_t* data, uint32_t len, uint8_t* apiName, uint32_t* apiNameSize,
                          tag_st_data_point* points, uint32_t* count) {
    if (!data || len == 0 || !apiNameSize || !count) return kDPMissingArgument;
    MessageFieldStore message;
    if (!message.ParseFromArray(data, len)) return kDPUnparseable;
    const uint32_t n = message.GetMessageCount(2);
    const std::string& name = message.GetBytes(1);
    const auto nameLen = static_cast<uint32_t>(name.size());
    // Null buffers end up here too when there is something to store, which is how the sizing pass
    // works. A message with neither name nor points passes this check and returns kDPOk at once.
    if (*apiNameSize < nameLen || *count < n || (nameLen > 0 && !apiName) || (n > 0 && !points)) {
        *apiNameSize = nameLen;
        *count = n;
        return kDPBufferTooSmall;
    }
    if (apiName) std::memset(apiName, 0, *apiNameSize);
    // Clears the whole capacity offered, not just the n points filled below, so fields absent from
    // the message end up null with length zero.
    if (points) std::memset(static_cast<void*>(points), 0, sizeof(tag_st_data_point) * *count);
    if (nameLen > 0) std::memcpy(apiName, name.data(), nameLen);
    *apiNameSize = nameLen;
    *count = n;
    for (uint32_t i = 0; i < n; ++i) {
        MessageFieldStore* item = message.GetMessageAt(2, i);
        tag_st_data_point& point = points[i];
        point.dwPropertyId = item->GetUInt32(1);
        point.dwWord5 = item->GetUInt32(5);
        const std::pair<uint32_t, tag_st_dp_buf*> fields[] = {
            {2, &point.bufValueData}, {3, &point.bufValueType}, {4, &point.bufSeq}, {6, &point.bufExtra}};
        for (const auto& [field, buf] : fields) {
            if (item->Has(field)) *buf = CopyOut(item->GetBytes(field));
        }
    }
    return kDPOk;
}

void FreeDataPoints(tag_st_data_point* points, uint32_t count) {
    if (!points) return;
    for (uint32_t i = 0; i < count; ++i) {
        Release(points[i].bufValueData);
        Release(points[i].bufValueType);
        Release(points[i].bufSeq);
        Release(points[i].bufExtra);
    }
}

bool CDecodedDataPoints::Decode(const uint8_t* data, uint32_t len) {
    uint32_t nameSize = 0, count = 0;
    const uint32_t sizing = DecodeDataPoints(data, len, nullptr, &nameSize, nullptr, &count);
    if (sizing != kDPOk && sizing != kDPBufferTooSmall) return false;
    std::vector<uint8_t> name(nameSize);
    std::vector<tag_st_data_point> points(count);
    if (DecodeDataPoints(data, len, name.data(), &nameSize, points.data(), &count) != kDPOk) return false;
    m_strApiName.assign(name.begin(), name.end());
    m_vecPoints = std::move(points);
    return true;
}

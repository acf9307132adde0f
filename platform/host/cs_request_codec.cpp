/*
 * Turns a request bag into plain fields, the fields into big-endian bytes, and answer bytes back
 * into fields. ReadCSRequest's result feeds EncodeCSRequest, whose order of writes is the wire
 * format; DecodeCSAnswer handles the reply separately. Optional parts are preceded by a 0 or 1
 * byte.
 */
#include "platform/host/cs_request_codec.h"

#include "platform/com/com_ptr.h"
#include "platform/host/mv_data.h"
#include "platform/host/mv_string.h"

namespace host {
namespace {

// Highest byte first: value 0x0418 in 2 bytes appends 04 then 18. Bits above the given width are
// dropped.
void PutBE(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// Text is cut at 65535 bytes so that the 16-bit length always equals what follows it.
void PutStr(std::vector<uint8_t>& out, const std::string& text) {
    const size_t len = text.size() > 0xFFFF ? 0xFFFF : text.size();
    PutBE(out, len, 2);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<ptrdiff_t>(len));
}
void PutBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    PutBE(out, bytes.size(), 4);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A failed read, a null buffer and an empty one all give an empty vector, which is sent as length
// 0.
std::vector<uint8_t> BufOf(IMVData* bag, const char* key) {
    CComPtr<IMVBuffer> buf;
    if (FAILED(bag->GetBuf(key, &buf)) || !buf || !buf->GetSize()) return {};
    return {buf->GetData(), buf->GetData() + buf->GetSize()};
}

}  // namespace

std::optional<CSRequestFields> ReadCSRequest(IMVData* request) {
    if (!request) return std::nullopt;
    CSRequestFields f;
    // Only these two reads can reject the request; the results of the later ones are not checked.
    if (FAILED(request->GetWord("wCsCmdNo:", &f.wCsCmdNo)) || FAILED(request->GetWord("wCSSeq", &f.wCSSeq))) {
        return std::nullopt;
    }
    request->GetByte("cRetryLimit", &f.cRetryLimit);
    request->GetDWord("dwRetryInterval", &f.dwRetryInterval);
    f.strServiceCmd =
        Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(request, "string_service_cmd").str());
    request->GetDWord("uint32_seq", &f.dwSeq);
    f.body = BufOf(request, "bytes_body");
    // Testing for the key keeps an absent skey (flag 0) apart from an empty one (flag 1, length
    // 0).
    if (request->Has("string_skey")) {
        f.skey = Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(request, "string_skey").str());
    }
    uint64_t tinyId = 0;
    if (SUCCEEDED(request->GetUInt64("uint64_tinyid", &tinyId))) {
        f.tinyId = tinyId;
        f.a2 = BufOf(request, "bytes_tinyid_a2");
    }
    return f;
}

std::vector<uint8_t> EncodeCSRequest(const CSRequestFields& f) {
    std::vector<uint8_t> out;
    PutBE(out, f.wCsCmdNo, 2);
    PutBE(out, f.wCSSeq, 2);
    PutBE(out, f.cRetryLimit, 1);
    PutBE(out, f.dwRetryInterval, 4);
    PutStr(out, f.strServiceCmd);
    PutBE(out, f.dwSeq, 4);
    PutBytes(out, f.body);
    PutBE(out, f.skey ? 1 : 0, 1);
    if (f.skey) PutStr(out, *f.skey);
    PutBE(out, f.tinyId ? 1 : 0, 1);
    if (f.tinyId) {
        PutBE(out, *f.tinyId, 8);
        PutBytes(out, f.a2);
    }
    return out;
}

std::optional<CSAnswerFields> DecodeCSAnswer(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 5) return std::nullopt;
    CSAnswerFields f;
    // Bytes are widened to unsigned before shifting, so a high top byte cannot overflow int; FF FF
    // FF FF becomes -1.
    f.nRet = static_cast<int32_t>(uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
                                  uint32_t{bytes[2]} << 8 | bytes[3]);
    if (bytes[4] == 0) {
        if (bytes.size() != 5) return std::nullopt;
        return f;
    }
    if (bytes[4] != 1 || bytes.size() < 9) return std::nullopt;
    const size_t len = size_t{bytes[5]} << 24 | size_t{bytes[6]} << 16 | size_t{bytes[7]} << 8 | bytes[8];
    // The length must match exactly: 12 bytes in total need a length of 3. Subtracting is fine
    // after the check for 9, and avoids overflow in adding 9 to a huge length.
    if (len != bytes.size() - 9) return std::nullopt;
    f.body.emplace(bytes.begin() + 9, bytes.end());
    return f;
}

}  // namespace host

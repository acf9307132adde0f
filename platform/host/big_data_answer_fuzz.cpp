// Feeds arbitrary bytes to the big-data answer reader; a reply it makes holds no more text than the bytes.
#include <cstdlib>
#include <vector>

#include "platform/host/big_data_download.h"
#include "platform/host/mv_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const CComPtr<IMVData> reply = host::DecodeBigDataAnswer(std::vector<uint8_t>(data, data + size));
    if (!reply) return 0;
    const size_t text =
        Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(reply, "str_rspdata").str()).size() +
        Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(reply, "str_errmsg").str()).size();
    // A byte that is no UTF-8 may widen to the three bytes of the replacement character.
    if (text > 3 * size) std::abort();
    return 0;
}

/*
 * Turns each collection call into one line of text for Hear, with the coordinates read as text; a
 * null bag gives E_POINTER and adds no line.
 */
#include "platform/host/collection_recorder.h"

#include <string>

#include "platform/host/mv_string.h"

namespace host {

HRESULT CollectionRecorder::Record(const char* what, const char* key, IMVData* data) {
    if (!data) return E_POINTER;
    Hear(std::string(what) + " " + Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(data, key).str()) + " at " +
         Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(data, "nCollectPointX").str()) + "," +
         Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(data, "nCollectPointY").str()));
    return S_OK;
}

}  // namespace host

#include "platform/host/upload_recorders.h"

#include "platform/com/com_ptr.h"
#include "platform/host/mv_string.h"

namespace host {

HRESULT UploadRecorder::UploadFile(BSTR pureFile, IMVData*, IMVData*) {
    if (!pureFile) return E_POINTER;
    Hear("upload " + Util::Convert::Utf8FromWS(pureFile));
    return S_OK;
}

HRESULT PhotoUploadRecorder::UploadPhotos(uint32_t owner, IMVData* photos) {
    if (!photos) return E_POINTER;
    std::string line = "photos ";
    CComPtr<IMVArray> images;
    if (SUCCEEDED(photos->GetArray("UploadPhoto_Image", &images)) && images) {
        for (uint32_t i = 0; i < images->GetCount(); ++i) {
            CComPtr<IMVData> item;
            if (FAILED(images->GetItem(i, &item)) || !item) continue;
            if (i) line += ",";
            line += Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(item, "Path").str());
        }
    }
    line += " func " + Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(photos, "DownloadStatus_Func").str()) +
            " owner " + std::to_string(owner);
    std::lock_guard lock(m_mutex);
    m_heard.push_back(std::move(line));
    return S_OK;
}

std::vector<std::string> PhotoUploadRecorder::Heard() {
    std::lock_guard lock(m_mutex);
    return m_heard;
}

}  // namespace host

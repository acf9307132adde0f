// CNEXEngine's device, product, data-point and file API: conversions between host types and the
// core's records, and the forwarding to the core's flat API.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "core/device_sdk_api.h"
#include "core/devices/device_records.h"
#include "core/messaging/data_point.h"
#include "core/session/sender_info.h"
#include "litetransfer/file_transfer_records.h"
#include "platform/base/buffer.h"
#include "platform/base/md5.h"
#include "plugin/nex_engine.h"
#include "plugin/plugin_log.h"

namespace plugin {
namespace {

constexpr const wchar_t* kTag = L"CNEXEngine";
// Lets a caller tell a product the core has no record of from a bad argument, which gives
// E_INVALIDARG.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);
// The core's result for a small file that could not be written where it belongs.
constexpr int32_t kMiniFileWriteFailed = 16;

std::wstring W(const std::string& utf8) { return Util::Convert::Utf8ToWS(utf8); }
// A null text becomes an empty string, so the methods below can pass optional text straight
// through.
std::string U8(const wchar_t* text) { return Util::Convert::Utf8FromWS(text ? text : L""); }
tag_bi_buf Bytes(IMVBuffer* data) {
    // A null buffer gives an empty one, which makes the data argument of the send calls optional.
    return data ? tag_bi_buf(data->GetData(), data->GetSize()) : tag_bi_buf();
}

void PutBytes(IMVData* bag, const char* key, const tag_bi_buf& bytes) {
    bag->SetBuf(key, bytes.GetBuffer(), static_cast<uint32_t>(bytes.GetSize()));
}

// Readers find the values by these key strings, so the spelling is part of the contract: the
// product is under dwPruductId here, but under dwProductId in FillProductBag.
void FillDeviceBag(IMVData* bag, const tag_st_device_info& d) {
    bag->SetStr("strName", W(d.strName).c_str());
    bag->SetStr("strRemark", W(d.strRemark).c_str());
    bag->SetStr("strType", W(d.strType).c_str());
    bag->SetStr("strSerialNum", W(d.strSerialNum).c_str());
    bag->SetDWord("dwPruductId", d.dwProductId);
    bag->SetUInt64("u64Din", d.u64Din);
    bag->SetDWord("dwUserType", d.dwUserType);
    // Only the low 16 bits of each status reach the bag: 0x10003 would arrive as 3.
    bag->SetWord("shDeviceStatus", static_cast<uint16_t>(d.dwDeviceStatus));
    bag->SetWord("shUserStatus", static_cast<uint16_t>(d.dwUserStatus));
    bag->SetDWord("dwProductType", d.dwProductType);
}

void FillProductBag(IMVData* bag, const tag_st_product_info& p) {
    bag->SetDWord("dwProductId", p.dwProductId);
    bag->SetDWord("dwDeviceType", p.dwDeviceType);
    bag->SetDWord("dwDeviceSubType", p.dwDeviceSubType);
    bag->SetDWord("dwSupportMainMsgType", p.dwSupportMainMsgType);
    bag->SetDWord("dwSupportFunctionMsgType", p.dwSupportFunctionMsgType);
    bag->SetDWord("dwBindType", p.dwBindType);
    bag->SetDWord("dwWifiConfigType", p.dwWifiConfigType);
    // Raw bytes rather than text, so it goes in as a buffer and skips the UTF-8 conversion the
    // strings get.
    PutBytes(bag, "bufBroadcastKey", p.bufBroadcastKey);
    bag->SetStr("strDeviceName", W(p.strDeviceName).c_str());
    bag->SetStr("strSoftapPrefix", W(p.strSoftapPrefix).c_str());
    bag->SetStr("strSoftapPass", W(p.strSoftapPass).c_str());
    bag->SetDWord("dwSoftapPassType", p.dwSoftapPassType);
    bag->SetStr("strWebUrl", W(p.strWebUrl).c_str());
    bag->SetStr("strWebUser", W(p.strWebUser).c_str());
    bag->SetStr("strWebPass", W(p.strWebPass).c_str());
    bag->SetDWord("dwSoundWaveStart", p.dwSoundWaveStart);
    bag->SetDWord("dwSoundWaveEnd", p.dwSoundWaveEnd);
    bag->SetDWord("dwSoundWave0", p.dwSoundWave0);
    bag->SetDWord("dwSoundWave1", p.dwSoundWave1);
    bag->SetDWord("dwSoundWaveTransfer", p.dwSoundWaveTransfer);
    bag->SetDWord("dwPubPropertyId", p.dwPubPropertyId);
    bag->SetDWord("dwTemplateType", p.dwTemplateType);
    bag->SetDWord("dwHasOwnApp", p.dwHasOwnApp);
    bag->SetStr("strH5Url", W(p.strH5Url).c_str());
    bag->SetDWord("dwOwnAppId", p.dwOwnAppId);
    bag->SetStr("strOwnAppPkgName", W(p.strOwnAppPkgName).c_str());
    bag->SetDWord("dwConnectType", p.dwConnectType);
}

// A fresh copy of a bag's buffer into a core data-point field; a missing buffer leaves it empty.
void CopyBuf(IMVData* bag, const char* key, tag_st_dp_buf& out) {
    CComPtr<IMVBuffer> buf;
    if (FAILED(bag->GetBuf(key, &buf)) || !buf || !buf->GetSize()) return;
    // The data point owns this array until FreePoints deletes it. The copy is needed because the
    // host buffer is released when this function returns.
    out.pBuf = new uint8_t[buf->GetSize()];
    std::memcpy(out.pBuf, buf->GetData(), buf->GetSize());
    out.dwLen = buf->GetSize();
}

// Allocates with new[] as CopyBuf does, so FreePoints can release either. The field must still be
// empty, since an earlier pointer would be overwritten. No terminating zero is stored or counted.
void SetBytes(tag_st_dp_buf& out, const std::string& text) {
    out.pBuf = new uint8_t[text.size()];
    std::memcpy(out.pBuf, text.data(), text.size());
    out.dwLen = static_cast<uint32_t>(text.size());
}

}  // namespace

// Builds "<property>_<tiny id>_<hex>", where the hex is the MD5 of the local time text, a colon
// and the tiny id. Property 5 with tiny id 77 gives "5_77_" followed by 32 hex digits.
std::string MakeDataPointSequence(uint32_t propertyId, uint64_t tinyId) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char timeText[64] = {};
    // asctime_r ends its text with a newline, which is hashed along with the rest; trimming it
    // would change the digest.
    asctime_r(&local, timeText);
    char text[1024];
    std::snprintf(text, sizeof text, "%s:%" PRIu64, timeText, tinyId);
    // Hashes only the characters written, not the whole 1024-byte array.
    const auto digest = vx::Md5({reinterpret_cast<const uint8_t*>(text), std::strlen(text)});
    const std::string hex = vx::ToHex(digest);
    // The array that held the hashed text is reused for the result, so the digest has to be
    // finished before this line.
    std::snprintf(text, sizeof text, "%u_%" PRIu64 "_%s", propertyId, tinyId, hex.c_str());
    return text;
}

namespace {

// Deleting a null pointer does nothing, so points that were skipped or lack some buffers need no
// check. The pointers are not reset, so the points must not be used or freed again afterwards.
void FreePoints(std::vector<tag_st_data_point>& points) {
    for (tag_st_data_point& p : points) {
        delete[] p.bufValueData.pBuf;
        delete[] p.bufValueType.pBuf;
        delete[] p.bufSeq.pBuf;
        delete[] p.bufExtra.pBuf;
    }
}

// Passed to SetDataPoint as its acknowledgement callback; it hands the result back to the core's
// notifier, with the cookie telling which send it belongs to.
void OnDataPointAck(uint32_t error, uint64_t peer, uint32_t cookie) {
    DeviceSdkApi::NotifySendCCDataPointAskAckResult(error, peer, cookie);
}

}  // namespace

// A free function, so a list update can be requested without an engine object;
// CNEXEngine::UpdateDeviceList goes through it too.
void RequestDeviceList() {
    NEX_LOG(2, kTag, L"%s", "UpdateDeviceList");
    DeviceSdkApi::FetchDeviceList();
}

HRESULT CNEXEngine::GetTinyId(uint64_t* tinyId) {
    if (!tinyId) return E_INVALIDARG;
    DeviceSdkApi::QueryTinyId(tinyId);
    return S_OK;
}

// S_OK means only that the call was passed on, here and in UnBindDevice and SetRemark; no result
// of the core is looked at.
HRESULT CNEXEngine::BindDevice(uint64_t din) {
    DeviceSdkApi::BindDevice(din);
    return S_OK;
}

HRESULT CNEXEngine::UnBindDevice(uint64_t din) {
    DeviceSdkApi::UnBindDevice(din);
    return S_OK;
}

HRESULT CNEXEngine::SetRemark(uint64_t din, const wchar_t* remark) {
    DeviceSdkApi::SetRemark(din, U8(remark));
    return S_OK;
}

HRESULT CNEXEngine::GetDeviceList(IMVArray** list) {
    if (!list) return E_INVALIDARG;
    // A caller may pass in an array of its own, which is then appended to without being cleared; a
    // null one is replaced by a new array.
    if (!*list && FAILED(Util::Data::CreateMVArray(list))) return E_OUTOFMEMORY;
    std::vector<tag_st_device_info> devices;
    DeviceSdkApi::GetDeviceList(&devices);
    for (const tag_st_device_info& d : devices) {
        CComPtr<IMVData> bag;
        // A device whose bag cannot be created is left out, so the array can be shorter than the
        // size logged below.
        if (FAILED(Util::Data::CreateMVData(&bag))) continue;
        FillDeviceBag(bag, d);
        (*list)->Append(bag);
    }
    NEX_LOG(2, kTag, L"[Server Device]List size:%u", static_cast<unsigned>(devices.size()));
    return S_OK;
}

HRESULT CNEXEngine::GetDeviceInfo(uint64_t din, IMVData** device) {
    if (!device) return E_INVALIDARG;
    tag_st_device_info info;
    // Looked up before a bag is created, so an unknown device leaves the caller's pointer as it
    // was.
    if (!DeviceSdkApi::GetDeviceInfo(din, &info)) return E_INVALIDARG;
    if (!*device && FAILED(Util::Data::CreateMVData(device))) return E_OUTOFMEMORY;
    // Gives the same keys as an entry of GetDeviceList; strSSOBid_Version is added only here.
    FillDeviceBag(*device, info);
    (*device)->SetStr("strSSOBid_Version", W(info.strSSOBid_Version).c_str());
    return S_OK;
}

HRESULT CNEXEngine::UpdateDeviceList() {
    RequestDeviceList();
    return S_OK;
}

HRESULT CNEXEngine::updateDeviceStatus() {
    NEX_LOG(2, kTag, L"%s", "updateDeviceStatus");
    DeviceSdkApi::QueryAllDeviceStatus();
    return S_OK;
}

HRESULT CNEXEngine::GetProductInfo(uint32_t productId, IMVData** product) {
    if (!product) return E_INVALIDARG;
    tag_st_product_info info;
    // As in GetDeviceInfo the lookup comes first, but a miss has its own code, so the caller can
    // tell it from a null argument.
    if (!DeviceSdkApi::GetProductInfo(productId, &info)) return kNotFound;
    if (!*product && FAILED(Util::Data::CreateMVData(product))) return E_OUTOFMEMORY;
    FillProductBag(*product, info);
    return S_OK;
}

HRESULT CNEXEngine::FetchProductInfo(uint32_t productId) {
    DeviceSdkApi::FetchProductInfo(productId);
    return S_OK;
}

// Taking the words as a reference to an array of nine makes the compiler reject any other length.
HRESULT CNEXEngine::SendCloudPrintCmd(uint64_t din, const wchar_t* text1, const wchar_t* text2,
                                      const wchar_t* text3, const uint32_t (&words)[9]) {
    // wchar_t is UTF-32 here, so the first text's way through UTF-16 gives the same UTF-8.
    std::array<uint32_t, 9> all{};
    std::copy(std::begin(words), std::end(words), all.begin());
    const bool known = DeviceSdkApi::SendCloudPrintCmd(din, U8(text1), U8(text2), U8(text3), all);
    // The core's answer is the only check on the device number; a refusal is reported as a bad
    // argument.
    return known ? S_OK : E_INVALIDARG;
}

HRESULT CNEXEngine::SendDataPoint(uint64_t din, DWORD, IMVArray* array, uint32_t cookie) {
    if (!array || !array->GetCount()) return E_INVALIDARG;
    // One point per array item, made up front, so point i always belongs to item i.
    std::vector<tag_st_data_point> points(array->GetCount());
    const uint64_t tinyId = DeviceSdkApi::GetTinyId();
    for (uint32_t i = 0; i < points.size(); ++i) {
        CComPtr<IMVData> bag;
        // An unreadable item keeps its default point, and the count passed to the core is still
        // that of the array.
        if (FAILED(array->GetItem(i, &bag)) || !bag) continue;
        tag_st_data_point& p = points[i];
        bag->GetDWord("dwPropertyId", &p.dwPropertyId);
        CopyBuf(bag, "bufValueData", p.bufValueData);
        CopyBuf(bag, "bufValueType", p.bufValueType);
        // The test is for the key, not its content: a caller's sequence is used as it is, and one
        // present but empty stays empty. Only a bag without the key gets a generated one.
        if (bag->Has("bufSeq")) {
            CopyBuf(bag, "bufSeq", p.bufSeq);
        } else {
            SetBytes(p.bufSeq, MakeDataPointSequence(p.dwPropertyId, tinyId));
        }
        // The error text has no field of its own name in the core's record; it travels in
        // bufExtra.
        CopyBuf(bag, "bufErrMsg", p.bufExtra);
        int32_t ret = 0;
        bag->GetInt("nRetCode", &ret);
        // The signed code keeps its bits in the unsigned field: -1 is sent as 0xFFFFFFFF.
        p.dwWord5 = static_cast<uint32_t>(ret);
    }
    DeviceSdkApi::SetDataPoint(din, points.data(), static_cast<uint32_t>(points.size()), cookie,
                               OnDataPointAck, true, 0xFFFFFFFF, 1);
    // The buffers go as soon as SetDataPoint returns, before an acknowledgement that may come
    // later, so this relies on the core not keeping pointers into the points.
    FreePoints(points);
    return S_OK;
}

HRESULT CNEXEngine::InitFileTransfer(const wchar_t* recvFolder, const wchar_t* thumbFolder) {
    // The converted paths are temporaries that live only until this statement ends, so their
    // pointers are good for the duration of the call.
    return DeviceSdkApi::InitFileTransfer(U8(recvFolder).c_str(), U8(thumbFolder).c_str()) ? S_OK : E_FAIL;
}

HRESULT CNEXEngine::UploadFileFTN(const wchar_t* path, uint32_t) {
    // The core's upload takes no word and answers the session id, which this call does not hand out.
    DeviceSdkApi::UploadFileFTN(U8(path), nullptr);
    return S_OK;
}

HRESULT CNEXEngine::DownloadFileFTN(IMVBuffer* fileKey, uint32_t word, uint64_t* out) {
    if (!fileKey || !out) return E_INVALIDARG;
    // The core takes one byte here, so only the low 8 bits of the word count: 0x102 is passed as
    // 2.
    DeviceSdkApi::DownloadFileFTN(Bytes(fileKey), out, static_cast<uint8_t>(word));
    return S_OK;
}

HRESULT CNEXEngine::SendFileTo(uint64_t target, const wchar_t* path, const wchar_t* text, IMVBuffer* data,
                               uint64_t* out) {
    if (!out) return E_INVALIDARG;
    // The core takes the data before the text, the reverse of this method's parameters.
    DeviceSdkApi::SendFileTo(target, U8(path).c_str(), Bytes(data), U8(text), out);
    return S_OK;
}

// Turns the host's bag into the core's target record for SendFileToTarget. The bag must not be
// null; the caller checks that.
void ReadInstBag(IMVData* bag, tag_st_sender_info* out) {
    bag->GetUInt64("u64TargetId", &out->u64TargetId);
    tag_st_inst_info& inst = out->stInstInfo;
    bag->GetDWord("dwAppPid", &inst.dwAppPid);
    bag->GetDWord("dwInstId", &inst.dwInstId);
    bag->GetDWord("dwOpenAppId", &inst.dwOpenAppId);
    bag->GetDWord("dwPlatform", &inst.dwPlatform);
    bag->GetDWord("dwProductId", &inst.dwProductId);
    bag->GetDWord("dwSSOBid", &inst.dwSSOBid);
    CComPtr<IMVBuffer> guid;
    // The GUID is optional: without one, the record's field stays as it was constructed.
    if (SUCCEEDED(bag->GetBuf("bufGuid", &guid)) && guid) inst.bufGuid = Bytes(guid);
}

HRESULT CNEXEngine::SendFileToTarget(IMVData* inst, const wchar_t* path, const wchar_t* text, IMVBuffer* data,
                                     uint64_t* out) {
    if (!inst || !out) return E_INVALIDARG;
    tag_st_sender_info target;
    ReadInstBag(inst, &target);
    DeviceSdkApi::SendFileToTarget(&target, U8(path).c_str(), Bytes(data), U8(text), out);
    return S_OK;
}

HRESULT CNEXEngine::CancelFileTransfer(uint64_t cookie) {
    DeviceSdkApi::CancelFileTransfer(cookie);
    return S_OK;
}

HRESULT FillTransferInfo(uint64_t cookie, IMVData* bag) {
    if (!bag) return E_INVALIDARG;
    // Cleared first because the query's result is not checked; whatever the core does not fill in
    // reads as empty or zero.
    FileTransferSessionInfo info{};
    CBIBuffer withFile;  // the record may go while the bag is filled
    DeviceSdkApi::QuerySessionInfo(cookie, &info, &withFile);
    bag->SetStr("strFilePath", W(info.strFilePath).c_str());
    // The recorded length is capped at kFileKeyMaxSize, so an overstated one cannot make the bag
    // read beyond that many bytes.
    bag->SetBuf("bufFileKey", info.bufFileKey, std::min(info.dwFileKeyLen, kFileKeyMaxSize));
    bag->SetStr("strBussinessName", W(info.strBussinessName).c_str());
    bag->SetInt("nTransferType", static_cast<int32_t>(info.nTransferType));
    bag->SetUInt64("u64FileSize", info.u64FileSize);
    bag->SetBuf("bufWithFile", withFile.GetBuffer(), static_cast<uint32_t>(withFile.GetSize()));
    return S_OK;
}

HRESULT CNEXEngine::QuerySessionInfo(uint64_t cookie, IMVData** info) {
    if (!info) return E_INVALIDARG;
    // A bag the caller supplies is filled in place; only a null one is created here.
    if (!*info && FAILED(Util::Data::CreateMVData(info))) return E_OUTOFMEMORY;
    return FillTransferInfo(cookie, *info);
}

// The key is the server's file id; the second key, when given, is what the core checks the content
// against. The file lands in the receive folder named by the digest of the key itself: nothing the
// server or the sender wrote names it.
HRESULT CNEXEngine::DownloadMiniFile(const wchar_t* fileKey, uint32_t fileType, const wchar_t* fileKey2,
                                     uint64_t* out) {
    const std::string key = U8(fileKey);
    // A null key ends up here as well, since U8 turns it into an empty string.
    if (key.empty()) {
        NEX_LOG(3, kTag, L"DownloadMiniFile: no file key");
        return E_INVALIDARG;
    }
    // With no folder the target would be a bare file name, resolved against the process's working
    // directory.
    if (m_strRecvFolder.empty()) {
        NEX_LOG(3, kTag, L"DownloadMiniFile: no receive folder");
        return E_FAIL;
    }
    // The digest is a fixed-length hex name, so separators or dots in the key never reach the
    // path. The same key always gives the same file name.
    const auto digest = vx::Md5({reinterpret_cast<const uint8_t*>(key.data()), key.size()});
    // Held across the call: the completion may come before the cookie is written down.
    std::lock_guard lock(m_miniFileLock);
    uint32_t cookie = 0;
    if (!DeviceSdkApi::DownloadMiniFile(key, fileType, U8(fileKey2), &cookie)) {
        NEX_LOG(3, kTag, L"DownloadMiniFile: the core refused the download");
        return E_FAIL;
    }
    // Nothing is put between the two parts, so the folder must end in its own separator: "/recv/"
    // gives a file inside the folder, "/recv" one beside it. The entry is made only for an
    // accepted download, and PlaceMiniFile takes it out again.
    m_mapMiniFileTargets[cookie] = m_strRecvFolder + vx::ToHex(digest);
    if (out) *out = cookie;
    return S_OK;
}

// Finishes a download started by DownloadMiniFile. False means the cookie is not one of those, and
// error and path are left alone. True means it was, with error and path updated to the final
// outcome.
bool CNEXEngine::PlaceMiniFile(uint64_t cookie, int32_t& error, std::string& path) {
    std::string target;
    {
        // The lock covers only the map. The file work below may be slow and runs without it, so
        // new downloads are not held up.
        std::lock_guard lock(m_miniFileLock);
        auto it = m_mapMiniFileTargets.find(cookie);
        if (it == m_mapMiniFileTargets.end()) return false;
        target = std::move(it->second);
        // Removed before the error is looked at, so failed downloads leave no entry behind and a
        // cookie is handled at most once.
        m_mapMiniFileTargets.erase(it);
    }
    // There is no file to move; the core's error goes on unchanged.
    if (error != 0) return true;
    std::error_code ec;
    // The result is not checked here: rename sets `ec` anew, and a missing folder shows up as its
    // failure.
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
    std::filesystem::rename(path, target, ec);
    if (ec) {  // another file system: copy, then drop the core's copy
        ec.clear();
        // Overwriting matches what rename does on POSIX systems, so fetching the same key again
        // replaces the earlier file either way.
        std::filesystem::copy_file(path, target, std::filesystem::copy_options::overwrite_existing, ec);
        if (!ec) std::filesystem::remove(path, ec);
    }
    if (ec) {
        NEX_LOG(3, kTag, L"DownloadMiniFile: [%llu] not moved into the receive folder: %hs",
                static_cast<unsigned long long>(cookie), ec.message().c_str());
        // The download itself worked but the file is not in place, so success becomes a write
        // failure. `path` still names the core's file.
        error = kMiniFileWriteFailed;
        return true;
    }
    // From here on the caller sees the final location instead of the core's own.
    path = std::move(target);
    return true;
}

// The path is already narrow text and is passed without conversion, null as an empty string. The
// last two parameters are ignored, and the caller gets no cookie; UploadLocalMiniFile returns one.
HRESULT CNEXEngine::UploadMiniFile(const char* path, uint32_t fileType, const char*, uint32_t) {
    DeviceSdkApi::UploadMiniFile(path ? path : "", fileType, nullptr);
    return S_OK;
}

HRESULT CNEXEngine::UploadLocalMiniFile(const wchar_t* path, uint32_t businessId, uint64_t* cookie) {
    // The core writes a 32-bit cookie, widened for the caller below. Starting at 0 gives the
    // caller a defined value even if the core sets none.
    uint32_t made = 0;
    DeviceSdkApi::UploadMiniFile(U8(path), businessId, &made);
    if (cookie) *cookie = made;
    return S_OK;
}

}  // namespace plugin

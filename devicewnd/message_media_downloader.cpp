/*
 * Download asks the engine for a file and stores the message and key under the returned cookie, by
 * which later transfer events find them again. Both completion events meet in Complete, which
 * drops cancelled transfers, checks the path, updates the failed keys, starts the write-back and
 * raises the download event. The write-back is a second asynchronous trip: PathWriteBack carries
 * key and path through a history lookup and gives the answer to ApplyHistoryAnswer if the
 * downloader still lives. The maps have no lock and rely on the main thread.
 */
#include "devicewnd/message_media_downloader.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "devicewnd/device_message_content.h"
#include "devicewnd/device_msg_history.h"
#include "devicewnd/media_download_events.h"
#include "platform/com/module.h"
#include "platform/host/host_identity.h"
#include "platform/host/mv_string.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/nex_engine.h"
#include "plugin/plugin_log.h"

namespace devicewnd {
namespace {

constexpr wchar_t kTagW[] = L"MediaDownloader";
constexpr char kTag[] = "MediaDownloader";

std::wstring Text(const ByteString& bytes) {
    return Util::Convert::Utf8ToWS(std::string(bytes.begin(), bytes.end()));
}

// A null BSTR becomes an empty path, which Complete then treats as a failed download.
std::wstring TextOf(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// The history's answer to the lookup of a downloaded message, kept only as long as the downloader.
class PathWriteBack : public IHistoryAnswerSink, public com::ObjectRoot {
public:
    PathWriteBack(plugin::WeakPtr<MessageMediaDownloader> owner, ByteString fileKey, std::wstring path)
        : m_owner(std::move(owner)), m_fileKey(std::move(fileKey)), m_path(std::move(path)) {}
    void* Cast(REFIID iid) {
        return iid == IID_OF(IUnknown) || iid == IID_OF(IHistoryAnswerSink)
                   ? static_cast<IHistoryAnswerSink*>(this)
                   : nullptr;
    }
    HRESULT OnHistoryAnswer(int32_t code, IMVData* data) override {
        // The owner may be gone by the time the history answers; the answer is then dropped with
        // S_OK.
        MessageMediaDownloader* owner = m_owner.Get();
        return owner ? owner->ApplyHistoryAnswer(code, data, m_fileKey, m_path) : S_OK;
    }

private:
    const plugin::WeakPtr<MessageMediaDownloader> m_owner;
    // Key and path are copies, because Complete erases the download's entry without waiting for
    // the answer.
    const ByteString m_fileKey;
    const std::wstring m_path;
};

template <class Raise>
void RaiseDownloadEvent(const wchar_t* method, Raise raise) {
    // Holds a reference to each subscriber and is filled before the first call, so one that
    // unsubscribes while being told does not disturb the loop.
    std::vector<CComPtr<IMediaDownloadEvents>> sinks;
    plugin::CollectEventSubscribers(sinks, nullptr, method);
    for (const CComPtr<IMediaDownloadEvents>& sink : sinks) raise(sink.get());
}

bool KeyIs(IMVData* bag, const char* key, const ByteString& fileKey) {
    ByteString stored;
    return GetMsgKey(bag, key, stored) && stored == fileKey;
}

}  // namespace

bool IsInsideReceiveFolder(const std::wstring& path) {
    namespace fs = std::filesystem;
    const std::wstring folderText = plugin::EngineReceiveFolder();
    if (path.empty() || folderText.empty()) return false;
    std::error_code ec;
    const fs::path folder = fs::canonical(fs::path(Util::Convert::Utf8FromWS(folderText)), ec);
    if (ec) return false;
    // canonical resolves links and fails for a path that does not exist, so a missing file counts
    // as outside.
    const fs::path file = fs::canonical(fs::path(Util::Convert::Utf8FromWS(path)), ec);
    if (ec || !fs::is_regular_file(file, ec)) return false;
    // Component by component: "/recv2/x" is not inside "/recv".
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (f == file.end() || *f != *d) return false;
    }
    // For folder "/recv" and file "/recv/a.jpg" the loop uses up "/" and "recv" and leaves
    // "a.jpg", so the result is true. The folder itself would leave nothing.
    return f != file.end();
}

// Each index is the event's slot in the forwarder, and slots 0 and 3 share the progress handler.
// Subscribing comes last, so no event can meet an unbound slot.
MessageMediaDownloader::MessageMediaDownloader() {
    m_transferSink->Bind<0>(&MessageMediaDownloader::OnTransferProgress);
    m_transferSink->Bind<1>(&MessageMediaDownloader::OnTransferComplete);
    m_transferSink->Bind<2>(&MessageMediaDownloader::OnFileInCome);
    m_transferSink->Bind<3>(&MessageMediaDownloader::OnTransferProgress);
    m_transferSink->Bind<4>(&MessageMediaDownloader::OnMiniFileTransferComplete);
    plugin::SubscribeHostEvent(IID_OF(NEXFileTransferEvents), GUID_NULL, nullptr, m_transferSink.Sink());
}

// Events are stopped before the handlers are released. Invalidating the weak pointers makes a
// history answer that is still to come find no owner.
MessageMediaDownloader::~MessageMediaDownloader() {
    plugin::UnsubscribeHostEvent(IID_OF(NEXFileTransferEvents), m_transferSink.Sink());
    m_transferSink->ReleaseHandlers();
    m_weak.Invalidate();
}

bool MessageMediaDownloader::Download(IMVData* msg, int32_t channelType, const ByteString& fileKey,
                                      const ByteString& fileKey2, uint32_t force, uint64_t* cookie,
                                      uint32_t businessId) {
    plugin::CheckOnMainThread(kTag, "MessageMediaDownloader::Download");
    if (!msg) return false;
    if (!force) {
        // A key that failed at tick 1000000 is refused until tick 4600000, when the difference
        // reaches kRetryBlockMs and is no longer below it.
        const auto failed = m_mapFailedKeys.find(fileKey);
        if (failed != m_mapFailedKeys.end() &&
            Util::Time::GetTickCount64() - failed->second < kRetryBlockMs) {
            return false;
        }
    }
    if (fileKey.empty()) return false;
    // No transfer starts here: the cookie is not written and no event follows, so the caller must
    // not wait for one.
    if (channelType == kChannelUrl) return true;  // the key is the URL: nothing to fetch

    CComPtr<INEXEngineFileTransfer> engine;
    if (!plugin::GetNEXEngine(engine) || !engine) return false;
    uint64_t started = 0;
    HRESULT hr = E_FAIL;
    if (channelType == kChannelMiniFile) {
        hr = engine->DownloadMiniFile(Text(fileKey).c_str(), businessId, Text(fileKey2).c_str(), &started);
    } else {
        CComPtr<IMVBuffer> key;
        if (FAILED(Util::Data::CreateMVBuffer(&key)) || !key) return false;
        key->SetContent(fileKey.data(), static_cast<uint32_t>(fileKey.size()));
        const bool cover = KeyIs(msg, kKeyCoverFileKey, fileKey);
        hr = engine->DownloadFileFTN(key, cover ? 1 : 0, &started);
    }
    if (FAILED(hr)) {
        NEX_LOG(3, kTagW, L"the engine refused a download (channel %d): 0x%08x", channelType,
                static_cast<unsigned>(hr));
        return false;
    }
    // Possible only now, as the engine hands out the cookie. The entry holds a reference that
    // keeps the message alive during the transfer.
    m_mapDownloads[started] = DownloadEntry{CComPtr<IMVData>(msg), fileKey};
    if (cookie) *cookie = started;
    return true;
}

bool MessageMediaDownloader::Cancel(uint64_t cookie) {
    // Marked before the engine is called, so that a report raised during the cancel is already
    // ignored. Only a cookie known here is marked; an unknown one is just passed on to the engine.
    // The return value tells whether the engine accepted, not whether the download was forgotten.
    if (m_mapDownloads.erase(cookie)) m_setCancelled.insert(cookie);
    CComPtr<INEXEngineFileTransfer> engine;
    return plugin::GetNEXEngine(engine) && engine && SUCCEEDED(engine->CancelFileTransfer(cookie));
}

IMVData* MessageMediaDownloader::MessageOf(uint64_t cookie) const {
    const auto it = m_mapDownloads.find(cookie);
    return it == m_mapDownloads.end() ? nullptr : it->second.msg.get();
}

HRESULT MessageMediaDownloader::OnTransferProgress(uint64_t cookie, uint64_t done, uint64_t total) {
    // Only looked up, not erased: the mark must last until the completion arrives.
    if (m_setCancelled.count(cookie)) return S_OK;
    CComPtr<IMVData> progress;
    if (FAILED(Util::Data::CreateMVData(&progress)) || !progress) return S_OK;
    // 512 of 2048 bytes gives 0.25; an unknown total of 0 gives 0 instead of a division by zero.
    progress->SetDouble("progress", total ? static_cast<double>(done) / static_cast<double>(total) : 0.0);
    IMVData* msg = MessageOf(cookie);
    RaiseDownloadEvent(L"OnDownloadProgress",
                       [&](IMediaDownloadEvents* sink) { sink->OnDownloadProgress(progress, msg, cookie); });
    return S_OK;
}

HRESULT MessageMediaDownloader::OnTransferComplete(uint64_t cookie, int32_t result, IMVData* transfer) {
    std::wstring path;
    // Success without a transfer bag leaves the path empty, and Complete turns that into a
    // failure.
    if (result == 0 && transfer) path = Util::Data::GetMVDataStr(transfer, "strFilePath").str();
    Complete(cookie, result, path);
    return S_OK;
}

HRESULT MessageMediaDownloader::OnFileInCome(uint64_t, IMVData*) { return S_OK; }

HRESULT MessageMediaDownloader::OnMiniFileTransferComplete(uint64_t cookie, int32_t result, BSTR filePath,
                                                           BSTR) {
    Complete(cookie, result, TextOf(filePath));
    return S_OK;
}

void MessageMediaDownloader::NoteFailure(const ByteString& fileKey) {
    const uint64_t now = Util::Time::GetTickCount64();
    // Old failures are swept only when a new key would make the map grow. A known key just gets a
    // new tick, which starts its hour again.
    if (!m_mapFailedKeys.count(fileKey)) {
        std::erase_if(m_mapFailedKeys,
                      [now](const auto& failed) { return now - failed.second >= kRetryBlockMs; });
    }
    m_mapFailedKeys[fileKey] = now;
}

void MessageMediaDownloader::Complete(uint64_t cookie, int32_t result, const std::wstring& path) {
    plugin::CheckOnMainThread(kTag, "MessageMediaDownloader::Complete");
    // Tests and clears the mark in one step: this is the last report of a cancelled transfer.
    if (m_setCancelled.erase(cookie)) return;
    if (result == 0 && !IsInsideReceiveFolder(path)) {
        NEX_LOG(3, kTagW, L"[%llu] a download ended outside the receive folder: %ls",
                static_cast<unsigned long long>(cookie), path.c_str());
        // Sends the rest of the method down the failure path, so the key is blocked like that of
        // any failed download.
        result = 1;
    }
    CComPtr<IMVData> outcome;
    if (FAILED(Util::Data::CreateMVData(&outcome)) || !outcome) return;
    const auto it = m_mapDownloads.find(cookie);
    // Null for a transfer this object did not start; the event is still raised, with a null
    // message.
    const DownloadEntry* entry = it == m_mapDownloads.end() ? nullptr : &it->second;
    if (result == 0) {
        if (entry) m_mapFailedKeys.erase(entry->fileKey);
        outcome->SetStr("filepath", path.c_str());
        if (entry) WritePathBack(*entry, path);
    } else if (result != kResultNotRecorded && entry) {
        // kResultNotRecorded is still reported as a failure, but skips this, so the key may be
        // tried again at once.
        NoteFailure(entry->fileKey);
    }
    outcome->SetDWord("result", result == 0 ? 0 : 1);
    IMVData* msg = entry ? entry->msg.get() : nullptr;
    RaiseDownloadEvent(L"OnDownloadComplete",
                       [&](IMediaDownloadEvents* sink) { sink->OnDownloadComplete(outcome, msg, cookie); });
    // Comes after the event, because msg is only borrowed from this entry.
    m_mapDownloads.erase(cookie);
}

void MessageMediaDownloader::WritePathBack(const DownloadEntry& entry, const std::wstring& path) {
    uint32_t time = 0, rand = 0;
    uint64_t din = 0;
    // Random number, time and sender are all needed for the lookup; if one is missing, the stored
    // message just stays without its path.
    if (!GetMsgRand(entry.msg, rand) || !GetMsgTime(entry.msg, time) || !GetMsgSendUin(entry.msg, din))
        return;
    CComPtr<IHistoryAnswerSink> sink(
        new com::ComObject<PathWriteBack>(m_weak.GetWeakPtr(), entry.fileKey, path));
    if (!QueryDeviceHistory(din, MakeHistoryPos(time, rand), 1, 1, sink)) {
        NEX_LOG(3, kTagW, L"the history took no lookup of the downloaded message");
    }
}

HRESULT MessageMediaDownloader::ApplyHistoryAnswer(int32_t code, IMVData* data, const ByteString& fileKey,
                                                   const std::wstring& path) {
    if (code != IHistoryAnswerSink::kMessages || !data) return E_FAIL;
    CComPtr<IMVArray> packs, bags;
    if (FAILED(data->GetArray("pMsgPackList", &packs)) || !packs ||
        FAILED(data->GetArray("pDataInfoList", &bags)) || !bags || packs->GetCount() == 0) {
        // An answer without a stored message ends normally, with nothing to write.
        return S_OK;
    }
    CComPtr<IMVData> stored;
    if (FAILED(bags->GetItem(0, &stored)) || !stored) return S_OK;
    const char* pathKey = nullptr;
    // The key is compared again with the stored message, so a different message at that position
    // is left unchanged. In a struct message the media key is tried before the cover key, and the
    // match decides which path is filled.
    switch (GetMsgType(stored)) {
        case kMsgTypeAudio:
            if (KeyIs(stored, kKeyAudioFileKey, fileKey)) pathKey = kKeyAudioFilePath;
            break;
        case kMsgTypeStruct:
            if (KeyIs(stored, kKeyMediaFileKey, fileKey)) {
                pathKey = kKeyMediaFilePath;
            } else if (KeyIs(stored, kKeyCoverFileKey, fileKey)) {
                pathKey = kKeyCoverFilePath;
            }
            break;
        default:
            break;
    }
    if (!pathKey) return S_OK;
    stored->SetStr(pathKey, path.c_str());
    stored->SetBool(kKeyReplace, true);
    SaveDeviceMsg(stored);
    return S_OK;
}

}  // namespace devicewnd

// MessageMediaDownloader: fetches the media file behind a voice or picture/video message's key
// through the engine (a file-server key or a small file), remembers which message asked for each
// transfer, reports progress and completion on the download event (media_download_events.h) and,
// once the file is there, writes its local path into the message stored in the host's history.
// A key whose download failed is not tried again for an hour unless forced; failures older than
// that are forgotten when a new one is noted, so the map stays bounded. A completion is taken as a
// success only when its path lies inside the engine's receive folder (resolved, no link leading
// out of it); any other path is a failed download and nothing is written back. A cancelled download
// is forgotten at once: whatever its transfer still reports (the small-file channel cannot be
// stopped) raises nothing and writes nothing back.
// Host main thread only: requests, engine transfer events and history answers all come there.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "devicewnd/device_message.h"
#include "plugin/engine_interfaces.h"
#include "plugin/event_delegate.h"
#include "plugin/weak_ref.h"

namespace devicewnd {

class MessageMediaDownloader {
public:
    static constexpr uint64_t kRetryBlockMs = 3600000;
    // The engine's result that does not mark the key as failed.
    static constexpr int32_t kResultNotRecorded = 32;

    // Subscribes to the engine's file-transfer events.
    MessageMediaDownloader();
    ~MessageMediaDownloader();
    MessageMediaDownloader(const MessageMediaDownloader&) = delete;
    MessageMediaDownloader& operator=(const MessageMediaDownloader&) = delete;

    // Starts the download of `fileKey` for `msg` by `channelType` (small file: the key and the
    // second key as text with `businessId`; URL: nothing to fetch, true; otherwise by file-server
    // key, as a cover when the key is the message's cover key). False without a message or a key,
    // for a key that failed within the hour (unless `force`), or when the engine refuses.
    bool Download(IMVData* msg, int32_t channelType, const ByteString& fileKey, const ByteString& fileKey2,
                  uint32_t force, uint64_t* cookie, uint32_t businessId);
    bool Cancel(uint64_t cookie);

    // The engine's transfer events.
    HRESULT OnTransferProgress(uint64_t cookie, uint64_t done, uint64_t total);
    HRESULT OnTransferComplete(uint64_t cookie, int32_t result, IMVData* transfer);
    HRESULT OnFileInCome(uint64_t cookie, IMVData* inst);
    HRESULT OnMiniFileTransferComplete(uint64_t cookie, int32_t result, BSTR filePath, BSTR fileKey2);

    // Writes `path` into the stored message `msg` on the history's answer to the lookup of it;
    // `code` and `data` are the answer. E_FAIL for an answer that carries no message.
    HRESULT ApplyHistoryAnswer(int32_t code, IMVData* data, const ByteString& fileKey,
                               const std::wstring& path);

    size_t GetFailedKeyCount() const { return m_mapFailedKeys.size(); }
    plugin::WeakPtr<MessageMediaDownloader> GetWeakPtr() { return m_weak.GetWeakPtr(); }

private:
    struct DownloadEntry {
        CComPtr<IMVData> msg;
        ByteString fileKey;
    };

    void Complete(uint64_t cookie, int32_t result, const std::wstring& path);
    void NoteFailure(const ByteString& fileKey);
    void WritePathBack(const DownloadEntry& entry, const std::wstring& path);
    IMVData* MessageOf(uint64_t cookie) const;

    plugin::EventDelegateHolder<MessageMediaDownloader, plugin::FileTransferEventsForwarder> m_transferSink{
        this};
    plugin::WeakRefOwner<MessageMediaDownloader> m_weak{this};
    std::map<ByteString, uint64_t> m_mapFailedKeys;  // tick of the last failure
    std::map<uint64_t, DownloadEntry> m_mapDownloads;
    std::set<uint64_t> m_setCancelled;  // until their transfer's last report
};

// True when `path` names a file inside the engine's receive folder, both resolved.
bool IsInsideReceiveFolder(const std::wstring& path);

}  // namespace devicewnd

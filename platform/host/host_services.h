// The stand-in host's start-up: its message loops, the plug-in context with every host service the
// plug-in asks for by GUID (CS requests and their cancel, the CS sequence source class, the
// login-session buffers, the CC messages to devices, the configuration store, the message history, the object lookup, the
// file-upload and viewer service, the proxy settings, the AV engine's service and its device-event
// registration, the system notification service, the tray and the notification sound, the recent
// sessions, the main frame, the image cache), the buddy chats, the big-data download class (on the
// CS requests' link), the talk object's and the UI framework's classes, the data folder with its
// path prefixes and the plug-in's string table. One per process, made and destroyed on the host's
// own thread; the services themselves are thread-safe (the chats and the cache: main loop only).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/host/big_data_download.h"
#include "platform/host/buddy_chat.h"
#include "platform/host/collection_recorder.h"
#include "platform/host/upload_recorders.h"
#include "platform/host/cc_message_service.h"
#include "platform/host/config_store.h"
#include "platform/host/host_av_engine.h"
#include "platform/host/host_context.h"
#include "platform/host/host_cs_service.h"
#include "platform/host/host_main_frame.h"
#include "platform/host/host_notifications.h"
#include "platform/host/host_recent_sessions.h"
#include "platform/host/host_records.h"
#include "platform/host/host_tray.h"
#include "platform/host/image_cache.h"
#include "platform/host/login_session.h"
#include "platform/host/message_history.h"
#include "platform/host/proxy_settings_service.h"

namespace host {

class HostServices {
public:
    struct Options {
        std::wstring strModuleName = L"NEX";
        std::string strDataFolder;   // the host's data folder; created when missing
        std::string strStringTable;  // the plug-in's string table file; none when empty
        HostCSService::Link csLink;  // the host's connection for CS requests
        uint64_t u64SelfUin = 0;     // the signed-in account (online, on the server's time)
        // The microphone of talk-back (8 kHz mono 16-bit WAV); none when empty.
        std::string strMicrophoneWav;
        // Where the speech engine's players write their sound as WAV files; discarded when empty.
        std::string strSpeechWavFolder;
    };

    explicit HostServices(Options options);
    ~HostServices();
    HostServices(const HostServices&) = delete;
    HostServices& operator=(const HostServices&) = delete;

    HostContext* Context() const { return m_context.get(); }
    HostCSService* CSService() const { return m_csService.get(); }
    BigDataChannel* BigData() const { return m_bigData.get(); }
    ConfigStore* Config() const { return m_config.get(); }
    // Null when its file could not be had (logged).
    MessageHistory* History() const { return m_history.get(); }
    LoginSessionBuffers* LoginSession() const { return m_loginSession.get(); }
    ObjectLookup* Lookup() const { return m_lookup.get(); }
    FileUploadService* FileUpload() const { return m_fileUpload.get(); }
    // What the plug-in handed to the host's collection.
    CollectionRecorder* Collection() const { return m_collection.get(); }
    SysNotifyService* Notifications() const { return m_notify.get(); }
    TrayNotices* Tray() const { return m_tray.get(); }
    NotifySound* Sound() const { return m_sound.get(); }
    RecentSessions* Sessions() const { return m_sessions.get(); }
    // What the plug-in handed to the host's upload features.
    UploadRecorder* Uploads() const { return m_uploads.get(); }
    PhotoUploadRecorder* PhotoUploads() const { return m_photoUploads.get(); }
    // The chats with other accounts (main loop only).
    BuddyChats* Chats() const { return m_chats.get(); }

private:
    CComPtr<HostContext> m_context;
    CComPtr<HostCSService> m_csService;
    CComPtr<CCMessageService> m_ccService;
    CComPtr<ConfigStore> m_config;
    CComPtr<MessageHistory> m_history;
    CComPtr<LoginSessionBuffers> m_loginSession;
    CComPtr<ObjectLookup> m_lookup;
    CComPtr<FileUploadService> m_fileUpload;
    CComPtr<ProxySettingsService> m_proxySettings;
    CComPtr<HostAVEngine> m_avEngine;
    CComPtr<IUnknown> m_avDeviceEvents;
    std::shared_ptr<BigDataChannel> m_bigData;
    CComPtr<CollectionRecorder> m_collection;
    CComPtr<SysNotifyService> m_notify;
    CComPtr<TrayNotices> m_tray;
    CComPtr<NotifySound> m_sound;
    CComPtr<RecentSessions> m_sessions;
    CComPtr<MainFrame> m_mainFrame;
    CComPtr<UploadRecorder> m_uploads;
    CComPtr<PhotoUploadRecorder> m_photoUploads;
    CComPtr<ImageCache> m_imageCache;
    std::unique_ptr<BuddyChats> m_chats;
};

}  // namespace host

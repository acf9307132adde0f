/*
 * Brings the host up in the constructor and takes it down in the destructor. Process-wide settings
 * and the message loops come first, then the context and the services, which are then registered
 * under the GUIDs that callers ask for; recorders and chats follow. Tear-down starts with what
 * belongs to the main loop, goes on to the services that could still send answers, and stops the
 * loops last, since the earlier steps need them.
 */
#include "platform/host/host_services.h"

#include <filesystem>

#include "platform/host/av_device_event_registration.h"
#include "platform/host/cs_seq_source.h"
#include "platform/host/host_files.h"
#include "platform/host/host_identity.h"
#include "platform/host/host_talk_object.h"
#include "platform/host/message_loop.h"
#include "platform/host/speech_engine.h"
#include "platform/host/mv_timer.h"
#include "platform/host/string_table.h"
#include "platform/host/ui/rd_api.h"

namespace host {
namespace {
// The service ids the plug-in asks for (its host_context.h names them the same way).
constexpr GUID kLoginInfoService = com::MakeGuid("{3A990F4E-95BC-4F00-AE52-FDD9FBFF303E}");
constexpr GUID kCSService = com::MakeGuid("{883159B6-4B81-4046-9E08-DD11E038E023}");
constexpr GUID kCSCancelService = com::MakeGuid("{B1930720-6E2F-4D3B-A046-B00731C77577}");
constexpr GUID kObjectLookupService = com::MakeGuid("{9CEA26BA-F39E-4D04-BBE6-9F3896339CAD}");
constexpr GUID kFileUploadService = com::MakeGuid("{33208C85-6552-4770-8486-6DA3D16A9AE6}");
constexpr GUID kConfigService = com::MakeGuid("{36E6FF01-0B47-460C-83F8-D7FE4628D3EE}");
constexpr GUID kProxySettingsService = com::MakeGuid("{CDFF14D5-A8C0-4E5F-AF15-567654C0DD5C}");
constexpr GUID kHistoryService = com::MakeGuid("{EB53EC98-ED11-49EE-B478-FAA157C60EA3}");
}  // namespace

HostServices::HostServices(Options options) {
    std::error_code ec;
    // With ec a failure does not throw; the constructor carries on, and the stores below may then
    // come back null.
    std::filesystem::create_directories(options.strDataFolder, ec);
    SetHostDataFolder(options.strDataFolder);
    // With the module name NEX and the data folder /data, the prefix NEX: stands for
    // /data/plugins/NEX.
    AddFileSystemPrefix(options.strModuleName + L":", options.strDataFolder + "/plugins/" +
                                                          Util::Convert::Utf8FromWS(options.strModuleName));
    if (!options.strStringTable.empty()) LoadStringTable(options.strModuleName, options.strStringTable);
    CMurlin2::SetOutputFolder(options.strSpeechWavFolder);
    SetSelfUin(options.u64SelfUin);
    // Zero means no account is signed in: status and time offset are then left alone.
    if (options.u64SelfUin != 0) {
        // The stand-in signs in online and takes its own clock for the server's: a host without a
        // server time would hold back every refresh throttled by it.
        SetSelfStatus(10);
        SetRegulatedTimeOffset(0);
    }
    Util::Misc::InitAsyncMsgLoops();

    m_context = HostContext::Create(options.strModuleName);
    // The link is copied twice and moved on its third use, so HostCSService has to stay the last
    // to take it.
    m_bigData = std::make_shared<BigDataChannel>(options.csLink);
    m_ccService = CCMessageService::Create(options.csLink);
    m_csService = HostCSService::Create(std::move(options.csLink));
    m_config = ConfigStore::Open(options.strDataFolder + "/config.db");
    m_history = MessageHistory::Open(options.strDataFolder + "/history.db");
    m_loginSession = new LoginSessionBuffers;
    m_lookup = new ObjectLookup(m_context.get());
    m_fileUpload = new FileUploadService;
    m_proxySettings = new ProxySettingsService;
    HostAVEngineConfig avConfig;
    avConfig.bHasMicrophone = !options.strMicrophoneWav.empty();
    m_avEngine = new HostAVEngine(m_context, std::move(avConfig));
    m_avDeviceEvents = new AVDeviceEventRegistration(m_context);
    m_notify = new SysNotifyService(m_context.get());
    // Takes m_lookup as a raw pointer, so the look-up has to be made before it.
    m_tray = new TrayNotices(m_context.get(), m_lookup.get());
    m_sound = new NotifySound;
    m_sessions = new RecentSessions(m_context.get());
    m_mainFrame = new MainFrame;

    m_context->RegisterService(kCSService, m_csService.get());
    m_context->RegisterService(kCSCancelService, m_csService->CancelService().get());
    m_context->RegisterService(ICCMessageService::kIid, m_ccService.get());
    m_context->RegisterService(kLoginInfoService, m_loginSession.get());
    // Either store may be null when its file could not be opened; its id then stays unregistered
    // while the rest of the host starts.
    if (m_config) m_context->RegisterService(kConfigService, m_config.get());
    if (m_history) m_context->RegisterService(kHistoryService, m_history.get());
    SetMessageHistory(m_history.get());
    m_context->RegisterService(kObjectLookupService, m_lookup.get());
    m_context->RegisterService(kFileUploadService, m_fileUpload.get());
    m_context->RegisterService(kProxySettingsService, m_proxySettings.get());
    m_context->RegisterService(HostAVEngine::kServiceId, m_avEngine.get());
    m_context->RegisterService(IAVDeviceEventRegistration::kIid, m_avDeviceEvents.get());
    m_context->RegisterService(ISysNotifyService::kIid, static_cast<ISysNotifyService*>(m_notify.get()));
    m_context->RegisterService(ITrayNoticeService::kIid, m_tray.get());
    m_context->RegisterService(INotifySoundService::kIid, m_sound.get());
    m_context->RegisterService(IHostSessionService::kIid, m_sessions.get());
    m_context->RegisterService(IHostMainFrame::kIid, m_mainFrame.get());
    // Unlike a service, which is one shared object, a class is registered as a function that runs
    // for a request.
    m_context->RegisterObjectClass(kCSSeqSourceClsid, [](REFIID iid, void** out) {
        CComPtr<ICSSeqSource> source(NewCSSeqSource());
        return source->QueryInterface(iid, out);
    });
    // The path is captured by value, since options is gone once the constructor returns. The local
    // reference keeps the new object alive through QueryInterface and is dropped on return; if the
    // interface is refused, the object goes with it.
    m_context->RegisterObjectClass(IHostTalkObject::kIid,
                                   [wav = options.strMicrophoneWav](REFIID iid, void** out) {
                                       CComPtr<HostTalkObject> talk(new HostTalkObject(wav));
                                       return talk->QueryInterface(iid, out);
                                   });
    // The factory holds the channel weakly, so a registration left in the context does not keep it
    // alive. During a call lock() holds it; once the channel is gone, requests get E_FAIL.
    m_context->RegisterObjectClass(
        IBigDataDownload::kIid, [weak = std::weak_ptr(m_bigData)](REFIID iid, void** out) {
            const std::shared_ptr<BigDataChannel> channel = weak.lock();
            return channel ? channel->CreateDownload()->QueryInterface(iid, out) : E_FAIL;
        });
    ui::RegisterUiClasses(*m_context);
    m_collection = new CollectionRecorder;
    m_context->SubscribeHostEvent(IID_OF(ICollectionEvents), GUID_NULL, nullptr,
                                  static_cast<ICollectionEvents*>(m_collection.get()));
    m_uploads = new UploadRecorder;
    m_context->SubscribeHostEvent(IID_OF(IHostUploadEvents), GUID_NULL, nullptr,
                                  static_cast<IHostUploadEvents*>(m_uploads.get()));
    m_photoUploads = new PhotoUploadRecorder;
    m_context->RegisterService(IPhotoUploadService::kIid, m_photoUploads.get());
    m_imageCache = new ImageCache;
    m_context->RegisterService(IImageCacheService::kIid, m_imageCache.get());
    m_chats = std::make_unique<BuddyChats>(m_context.get());
    SetBuddyChats(m_chats.get());
}

HostServices::~HostServices() {
    // The chats' elements and the cache's download belong to the main loop.
    SetBuddyChats(nullptr);
    // Has to be asked for while the loops are still up, hence before ShutdownAsyncMsgLoops.
    Util::Misc::RunOnMainLoop([this] {
        m_chats->CloseAll();
        m_imageCache->Shutdown();
    });
    // No answer may be on its way to the main loop while the loop goes.
    m_csService->Shutdown();
    m_bigData->Shutdown();
    m_ccService->Shutdown();
    SetMessageHistory(nullptr);
    m_avEngine->Shutdown();
    m_context->Clear();
    // The members are released after this body in reverse order of declaration, so m_context,
    // declared first, is let go after the services that were given its raw pointer.
    Util::Misc::ShutdownAsyncMsgLoops();
}

}  // namespace host

// The contact-list extension manager with the device folder, in the host's contact list stand-in,
// over the real device list provider and a fake engine; time is the manual clock.
#include "plugin/contact_list_ext_mgr.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/com/host_object.h"
#include "platform/host/host_contact_list.h"
#include "platform/host/host_identity.h"
#include "platform/host/host_main_frame.h"
#include "platform/host/host_services.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_timer.h"
#include "platform/host/ui/box_script.h"
#include "platform/host/ui/framework_objects.h"
#include "plugin/device_list_provider.h"
#include "plugin/host_context.h"
#include "plugin/my_devices_folder.h"
#include "plugin/testing_fake_engine.h"
#include "plugin/wnd_mgr_interface.h"

namespace {

using plugin::testing::Device;
constexpr uint32_t kCamera = 1000000202;
constexpr uint64_t kAccount = 10001;
constexpr uint8_t kFolder = contactlist::kDeviceFolderId;

// A second folder listener: what reached it, and the folder it answers for every contact.
class Listener final : public com::HostObject<IContactFolderListener> {
public:
    HRESULT MoveUinFromOneFolderToAnother(uint8_t folder, uint32_t uin) override {
        moved.push_back({folder, uin});
        return S_OK;
    }
    HRESULT DelContactFromFolderAndRefresh(uint8_t folder, uint32_t uin) override {
        deleted.push_back({folder, uin});
        return S_OK;
    }
    // The output is left unwritten and the call fails, so this listener never places a contact in
    // a folder and only the recorded moves and deletions matter.
    HRESULT GetFolderIdFromUin(uint32_t, uint8_t*) override { return E_FAIL; }
    std::vector<std::pair<uint8_t, uint32_t>> moved, deleted;
};

// The window side, as the contact list opens a device's window through it.
// Counts the sorts of the device folder and leaves them to the manager.
class SortCounter final : public com::HostObject<IFolderSortEvent> {
public:
    HRESULT OnSort(uint8_t folderId, std::vector<ContactMemberRecord>*, uint32_t* handled) override {
        // The comparison adds 1 for folder 228 and 0 for another folder, so sorts of the "Friends"
        // folder do not disturb the count.
        sorts += folderId == kFolder;
        *handled = 0;
        return S_OK;
    }
    int sorts = 0;
};

class WindowOpener final : public com::HostObject<INEXWndMgr> {
public:
    HRESULT OpenWindow(uint64_t din, IMVData* tabInfo, uint32_t mode) override {
        // The tab stays -1 when no bag is passed, which keeps such a call apart from tab 0, the
        // messages tab that a test expects for an offline camera.
        int32_t tab = -1;
        if (tabInfo) tabInfo->GetInt("nTabBtnType", &tab);
        opened.push_back({din, tab, mode});
        return S_OK;
    }
    HRESULT GetOpenCount(uint32_t*) override { return E_NOTIMPL; }
    HRESULT IncreaseOpenCount(uint64_t) override { return E_NOTIMPL; }
    HRESULT DecreaseOpenCount(uint64_t) override { return E_NOTIMPL; }
    BOOL IsOpenedMoreThanOnce() override { return 0; }
    uintptr_t GetWindowHandle(uint64_t) override { return 0; }
    HRESULT OpenPublicDevice(uint64_t) override { return E_NOTIMPL; }
    struct Open {
        uint64_t din;
        int32_t tab;
        uint32_t mode;
        bool operator==(const Open&) const = default;
    };
    std::vector<Open> opened;
};

// Runs the manager against a host, a fake engine and a real provider that live for one test. A
// test calls Start with its devices, changes them through DeviceListChanged or the host list, then
// reads the result with Dump, Members or the listener. Manager calls go through OnMain because the
// manager accepts the main thread only.
class ContactListExtMgrTest : public ::testing::Test {
protected:
    ContactListExtMgrTest() {
        host::HostServices::Options options;
        options.strDataFolder = m_dir.Path();
        options.strStringTable = NEX_STRING_TABLE;
        m_host = std::make_unique<host::HostServices>(std::move(options));
        plugin::SetHostContext(m_host->Context());
        host::SetSelfUin(kAccount);
        host::SetRegulatedTimeOffset(0);
        // A product id maps to a number and a name. The name is what a device without one of its
        // own shows in the list, so {11, kCamera} appears as "Camera".
        m_engine->products = {{kCamera, {2, L"Camera"}}};
        OnMain([&] {
            auto* context = m_host->Context();
            // The provider and the engine must be registered before Start, because the manager's
            // Init already fills the folder from the device list.
            com::CreateInstance<plugin::CNEXDeviceListProvider>(nullptr, IID_OF(IDeviceListProvider),
                                                                m_provider.ppv());
            context->RegisterService(plugin::service::kNEXEngine, static_cast<INEXEngine*>(m_engine.get()));
            context->RegisterService(plugin::service::kDeviceList, m_provider);
            m_list = std::make_unique<host::HostContactList>(context);
            // Subscribed before any manager exists, so the moves made during the very first fill
            // are recorded too.
            context->SubscribeHostEvent(IID_OF(IContactFolderListener), GUID_NULL, nullptr,
                                        static_cast<IContactFolderListener*>(m_listener.get()));
        });
    }
    // Tears down in dependency order: the manager leaves the list, the list goes, and then the
    // context drops its services and subscriptions. A test that has already called Stop left
    // m_manager null, so the manager is not stopped twice.
    ~ContactListExtMgrTest() override {
        OnMain([&] {
            if (m_manager) Stop();
            m_list.reset();
            m_host->Context()->Clear();
        });
        plugin::SetHostContext(nullptr);
        // The account status and bit 155 are set back to online and off here, so a test that
        // changed either does not hand its setting on to the next one.
        host::SetSelfStatus(contactlist::kOnline);
        host::SetServerControlBit(155, false);
    }
    // Runs the block on the main loop; callers read the locals it captured by reference right
    // afterwards, so it has to be finished on return. An ASSERT that fails inside a block leaves
    // that block only, and the test goes on after it.
    static void OnMain(const std::function<void()>& block) { ASSERT_TRUE(Util::Misc::RunOnMainLoop(block)); }

    // Creates, starts and attaches the manager over `devices`.
    void Start(std::vector<Device> devices) {
        // The devices go into the engine first, since Init reads them. Attach follows Init because
        // the host list is handed a manager that is already running.
        m_engine->devices = std::move(devices);
        OnMain([&] {
            ASSERT_EQ(com::CreateInstance<plugin::CNEXContactListExtMgr>(nullptr, IPluginObject::kIid,
                                                                         m_manager.ppv()),
                      S_OK);
            ASSERT_EQ(m_manager->Init(), S_OK);
            ASSERT_TRUE(m_list->Attach(m_manager));
        });
    }
    // The list lets go of the manager before Uninit, and the reference is dropped last. This does
    // not switch threads itself, so it has to be called from inside an OnMain block.
    void Stop() {
        m_list->Detach();
        m_manager->Uninit();
        m_manager.Release();
    }
    plugin::CNEXContactListExtMgr& Manager() {
        // Gives access to methods that IPluginObject lacks, such as Entries. It is valid only
        // between Start and Stop, as m_manager is null outside that span.
        return *static_cast<plugin::CNEXContactListExtMgr*>(m_manager.get());
    }
    // The device list changed in the engine, as the engine tells it.
    void DeviceListChanged(std::vector<Device> devices) {
        // The event carries no list, so the new devices must be in the engine before it is raised;
        // the manager then compares what it reads with its entries.
        m_engine->devices = std::move(devices);
        OnMain([&] {
            CComPtr<IUnknown> sink;
            ASSERT_EQ(m_manager->GetEventSink(IID_OF(NEXDeviceEvents), 0, 0, &sink), S_OK);
            CComPtr<NEXDeviceEvents> events;
            sink.QueryInterface(events);
            events->OnSvrDeviceListChange();
        });
    }
    std::string Dump() {
        std::string dump;
        OnMain([&] { dump = m_list->Dump(); });
        return dump;
    }
    std::vector<uint32_t> Members() {
        std::vector<uint32_t> members;
        OnMain([&] { members = m_list->Members(kFolder); });
        return members;
    }
    template <class Sink>
    CComPtr<Sink> SinkOf(REFGUID subId = GUID_NULL) {
        // Takes the first subscriber that offers the interface, and returns null when there is
        // none. In a test that subscribes a sink of its own to the same event, the one found need
        // not be the manager's.
        CComPtr<Sink> sink;
        for (const auto& unknown : m_host->Context()->CollectSinks(IID_OF(Sink), subId, nullptr, nullptr)) {
            if (SUCCEEDED(unknown.QueryInterface(sink))) break;
        }
        return sink;
    }

    // Members are destroyed in reverse order, so the manual clock and the temporary folder outlive
    // the host services that are given that folder to work in.
    vx::ScopedManualClock m_clock;
    vx::testing::ScopedTempDir m_dir{"nex_contact_list"};
    std::unique_ptr<host::HostServices> m_host;
    CComPtr<plugin::testing::FakeEngine> m_engine{new plugin::testing::FakeEngine};
    CComPtr<Listener> m_listener{new Listener};
    CComPtr<IDeviceListProvider> m_provider;
    std::unique_ptr<host::HostContactList> m_list;
    CComPtr<IPluginObject> m_manager;
};

TEST_F(ContactListExtMgrTest, TheFolderShowsEveryDeviceOnlineFirstWithStatusTooltipAndHead) {
    Start({{11, kCamera, 3, 1, L"", L"porch", 20},
           {12, kCamera, 3, 1, L"", L"garage"},
           {13, kCamera, 3, 1, L"", L"yard"}});
    // Contact numbers follow the order of the device list: 11 gets 1103, 12 gets 1104 and 13 gets
    // 1105. Device 11 has status 20, so it comes last despite the lowest number, while the two
    // online ones stay in number order.
    EXPECT_EQ(Dump(),
              "folder 0 \"Friends\"\n"
              "folder 228 \"My devices\"\n"
              "  1104 \"garage\" status 10 tooltip \"Online\" head NEXres:Default40.png\n"
              "  1105 \"yard\" status 10 tooltip \"Online\" head NEXres:Default40.png\n"
              "  1103 \"porch\" status 20 tooltip \"Offline\" head NEXres:Default40.png\n");
    // The moves come in device list order, with the offline 1103 first; the online-first order
    // above is the work of the sort, not of the fill.
    EXPECT_EQ(m_listener->moved,
              (std::vector<std::pair<uint8_t, uint32_t>>{{kFolder, 1103}, {kFolder, 1104}, {kFolder, 1105}}));
    // A contact the host already has in 228 is not moved again.
    m_listener->moved.clear();
    OnMain([&] { m_list->FolderChanged(kFolder); });
    EXPECT_TRUE(m_listener->moved.empty());
}

TEST_F(ContactListExtMgrTest, StatusChangesReachTheEntryAndResortAndAnUnboundDeviceLeaves) {
    Start({{11, kCamera}, {12, kCamera}});
    EXPECT_EQ(Members(), (std::vector<uint32_t>{1103, 1104}));
    // Only the status of device 11 differs from the list before, and that alone must drop 1103
    // behind 1104.
    DeviceListChanged({{11, kCamera, 3, 1, L"", L"", 20}, {12, kCamera}});
    EXPECT_EQ(Members(), (std::vector<uint32_t>{1104, 1103}));
    EXPECT_NE(Dump().find("1103 \"Camera\" status 20 tooltip \"Offline\""), std::string::npos) << Dump();

    // Device 11 is missing from the new list, which must give exactly one deletion from folder
    // 228. The remaining entry keeps its number: 1104 still stands for device 12 and is not
    // renumbered.
    DeviceListChanged({{12, kCamera}});
    EXPECT_EQ(Members(), std::vector<uint32_t>{1104});
    EXPECT_EQ(m_listener->deleted, (std::vector<std::pair<uint8_t, uint32_t>>{{kFolder, 1103}}));
    EXPECT_EQ(Manager().Entries(), (std::map<uint32_t, uint64_t>{{1104, 12}}));
}

TEST_F(ContactListExtMgrTest, AChangeOfEveryDeviceIsSortedOnceNotOncePerDevice) {
    // Per device the manager moves the entry and raises its status and tooltip: a list that sorted
    // the folder for each of them would cost the square of the device count.
    CComPtr<SortCounter> counter(new SortCounter);
    // The counter answers handled = 0, so the sort is still passed on to the manager and the order
    // stays right while it is counted.
    OnMain([&] {
        m_host->Context()->SubscribeHostEvent(IID_OF(IFolderSortEvent), GUID_NULL, nullptr,
                                              static_cast<IFolderSortEvent*>(counter.get()));
    });
    std::vector<Device> devices;
    for (uint64_t din = 100; din < 140; ++din) devices.push_back({din, kCamera});
    Start(devices);
    // An empty turn of the main loop, so that sorting put off by the fill is done before the
    // counter is set to zero.
    OnMain([] {});
    ASSERT_EQ(Members().size(), devices.size());
    // All 40 devices, ids 100 to 139, go offline in one change, so each entry has a new status and
    // tooltip to announce.
    for (Device& device : devices) device.userStatus = 20;
    OnMain([&] { counter->sorts = 0; });
    DeviceListChanged(devices);
    OnMain([] {});
    // One sort per device would give at least 40 here; a bound of two requires the changes to be
    // gathered.
    EXPECT_LE(counter->sorts, 2);
    // Shows that the new statuses did arrive, so the low count cannot come from a change that was
    // ignored.
    EXPECT_NE(Dump().find("1103 \"Camera\" status 20"), std::string::npos) << Dump();
}

TEST_F(ContactListExtMgrTest, TheAccountGoingOfflineShowsDevicesOfflineAndComingBackUpdatesTheList) {
    Start({{11, kCamera}});
    // The device itself still has its online status in the engine; the account being offline is
    // enough to show it as 20, and the engine is not asked for anything.
    OnMain([&] { m_list->SetAccountStatus(contactlist::kOffline); });
    EXPECT_NE(Dump().find("1103 \"Camera\" status 20"), std::string::npos) << Dump();
    EXPECT_EQ(m_engine->calls, "");
    OnMain([&] { m_list->SetAccountStatus(contactlist::kOnline); });
    // Coming back online asks for the device list once. The call record was empty just before, so
    // the text must match exactly.
    EXPECT_EQ(m_engine->calls, "list ");
    EXPECT_NE(Dump().find("1103 \"Camera\" status 10"), std::string::npos) << Dump();
    OnMain([&] {
        CComPtr<IIMStatusChangeEvent> sink = SinkOf<IIMStatusChangeEvent>();
        CComPtr<IMVData> data;
        Util::Data::CreateMVData(&data);
        // A status change is accepted for the user's own account and with a data bag; a different
        // account number or a null bag is refused.
        EXPECT_EQ(sink->OnIMStatusChange(1, kAccount + 1, data), E_INVALIDARG);
        EXPECT_EQ(sink->OnIMStatusChange(1, kAccount, nullptr), E_INVALIDARG);
    });
}

TEST_F(ContactListExtMgrTest, TheComparatorPutsNonDevicesFirstThenOnlineThenByNumber) {
    Start({{11, kCamera}, {12, kCamera}, {13, kCamera, 3, 1, L"", L"", 20}});
    struct Case {
        uint8_t folder;
        std::vector<uint32_t> in, out;
        uint32_t handled;
    };
    // In the first case 7 is no device and leads, 1103 and 1104 are online and follow by number,
    // and the offline 1105 ends the list. The other two cases start in descending order, so a sort
    // that should not have happened would show.
    const Case cases[] = {
        {kFolder, {1105, 1104, 1103, 7}, {7, 1103, 1104, 1105}, 1},
        {kFolder, {9, 7}, {9, 7}, 0},                  // no device: the host's order stays
        {kFolder + 1, {1105, 1103}, {1105, 1103}, 0},  // another folder
    };
    OnMain([&] {
        CComPtr<IFolderSortEvent> sort = SinkOf<IFolderSortEvent>();
        for (const Case& c : cases) {
            std::vector<ContactMemberRecord> records;
            for (uint32_t uin : c.in) records.push_back({uin, 0});
            // Starts at a value that is neither answer, so an expected 0 has to be written by the
            // sink and cannot be a leftover.
            uint32_t handled = 9;
            EXPECT_EQ(sort->OnSort(c.folder, &records, &handled), S_OK);
            std::vector<uint32_t> out;
            for (const auto& r : records) out.push_back(r.dwUin);
            EXPECT_EQ(out, c.out);
            EXPECT_EQ(handled, c.handled);
        }
    });
}

TEST_F(ContactListExtMgrTest, TheFolderAnswersOnlyFor228AndWithinItsMembers) {
    Start({});
    OnMain([&] {
        CComPtr<IContactFolder> folder;
        ASSERT_EQ(Manager().GetDeviceFolder(&folder), S_OK);
        bool has = true;
        // The count and the found flag start above zero, so the zeros expected below prove that
        // the folder writes them even when it has no members or the call fails.
        uint32_t count = 9, out = 0, uin = 0, found = 7, a = 0, b = 0, c = 0;
        int32_t position = 0;
        CMVBSTR name;
        EXPECT_EQ(folder->HasMembers(&has), S_OK);
        EXPECT_FALSE(has);
        // Being empty is an answer for HasMembers and FillMembers, which succeed with false and 0,
        // but GetFolderInfo and GetMember have nothing to report and fail.
        EXPECT_EQ(folder->GetFolderInfo(kFolder, 0, &name, &a, &b, &c), E_FAIL);
        EXPECT_EQ(folder->FillMembers(kFolder, &count, &out), S_OK);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(folder->GetMember(kFolder, 0, &uin, &found), E_FAIL);
        EXPECT_EQ(found, 0u);
        // 227 and 229 are the direct neighbours of 228, and 0 is the "Friends" folder; the device
        // folder must refuse all three, whatever is asked.
        for (uint8_t other : {uint8_t{0}, uint8_t{227}, uint8_t{229}}) {
            EXPECT_EQ(folder->GetFolderName(other, &name), E_FAIL);
            EXPECT_EQ(folder->FillMembers(other, &count, &out), E_FAIL);
            EXPECT_EQ(folder->FillOnlineMembers(other, &count, &out), E_FAIL);
            EXPECT_EQ(folder->GetMember(other, 0, &uin, &found), E_FAIL);
            EXPECT_EQ(folder->GetPositionOf(other, &position), E_FAIL);
        }
        CComPtr<IContactFolderRule> rule;
        com::CreateInstance<plugin::DeviceFolderRule>(nullptr, IID_OF(IContactFolderRule), rule.ppv());
        EXPECT_EQ(rule->GetRule(kFolder + 1, 0, &out), E_FAIL);
        CComPtr<IContactFolder> fresh;
        com::CreateInstance<plugin::MyDevicesFolder>(nullptr, IID_OF(IContactFolder), fresh.ppv());
        EXPECT_EQ(fresh->GetPosition(&position), E_FAIL);  // the host has set none
        // An empty list fills nothing and leaves the 180 s timer stopped: only the 8 s timer is armed.
        EXPECT_TRUE(Manager().Entries().empty());
        EXPECT_EQ(MVTimer::ArmedCount(), 1u);
    });
}

TEST_F(ContactListExtMgrTest, RefreshRequestsAreThrottledOnOneTimeStamp) {
    Start({{11, kCamera}});
    const auto requests = [&] {
        m_clock->Advance(3000);  // a request asks the engine three seconds later
        std::string calls;
        // Reading also empties the record, so each check covers only the calls made since the one
        // before.
        OnMain([&] { calls = std::exchange(m_engine->calls, ""); });
        return calls;
    };
    const auto listEvent = [&] { OnMain([&] { m_list->RaiseListEvent(contactlist::kListRefreshEvent); }); };
    // Counted from Start, the first event comes at 77 s and is let through; the second, at 80 s,
    // is refused. The timer fires at 180 s, 103 s after the update, and again at 360 s, 283 s
    // after it. A refused request must leave the time stamp alone: had the firing at 180 s moved
    // it, the one at 360 s would be exactly 180 s later, which is not more than the limit.
    m_clock->Advance(77'000);
    listEvent();
    EXPECT_EQ(requests(), "list status ");
    listEvent();  // within 60 s
    EXPECT_EQ(requests(), "");
    // The 180 s timer fires 180 s after the fill, about 100 s after that update: none.
    m_clock->Advance(180'000 - 83'000);
    EXPECT_EQ(requests(), "");
    // Its next firing is more than 180 s after the update.
    m_clock->Advance(180'000 - 3000);
    EXPECT_EQ(requests(), "list status ");
}

TEST_F(ContactListExtMgrTest, NoticesOnTheDeviceRouteGoOnOnlyForMessages) {
    Start({{11, kCamera}});
    struct Case {
        const wchar_t* subtype;
        HRESULT hr;
        uint32_t shown;
    };
    // The order matters: the host's list of shown notices is not emptied between the cases, so the
    // refused subtype is checked while it still holds none.
    const Case cases[] = {{L"other", E_FAIL, 0}, {L"msg", S_OK, 1}};
    for (const Case& c : cases) {
        OnMain([&] {
            CComPtr<IMVData> notice, behaviour;
            Util::Data::CreateMVData(&notice);
            Util::Data::CreateMVData(&behaviour);
            notice->SetStr("subtype", c.subtype);
            // The key is the device id as decimal text, here the listed device 11.
            notice->SetStr("key", L"11");
            EXPECT_EQ(m_host->Notifications()->PostNotice(CMVBSTR(L"device"), notice, behaviour, 0), c.hr) << c.subtype;
            EXPECT_EQ(m_host->Notifications()->ShownNotices().size(), c.shown);
        });
    }
}

TEST_F(ContactListExtMgrTest, StorageDevicesComeInOnceWhenBit155ArrivesAfterStartUp) {
    constexpr uint32_t kStorage = 1000000404;
    // The product must be known before Start. Bit 155 is still off then, so device 12 is held back
    // at the first fill.
    m_engine->products[kStorage] = {9, L"Storage"};
    Start({{11, kCamera}, {12, kStorage}});
    EXPECT_EQ(Members(), std::vector<uint32_t>{1103});
    OnMain([&] { m_list->SetControlBit(155, true); });
    // The new bit alone brings the device in, with no device list event from the engine, and it is
    // listed once, after the entry that was already there.
    EXPECT_EQ(Members(), (std::vector<uint32_t>{1103, 1104}));
}

// An input dialog that gives back more than its bag allows.
class OverlongDialog final : public com::HostObject<IRDInputDialog> {
public:
    HRESULT Setup(uint32_t) override { return S_OK; }
    HRESULT DoModal(IMVData* options, IRDElement*, int32_t* result) override {
        // Writes 97 characters and reports 0, the same result as an accepted dialog, so the
        // manager has to check the length itself and cannot rely on the dialog.
        options->SetStr("strInputText", std::wstring(97, L'x').c_str());
        *result = 0;
        return S_OK;
    }
};

TEST_F(ContactListExtMgrTest, ARenameSendsOnlyAChangedNameWithinTheDialogsLimit) {
    Start({{11, kCamera, 3, 1, L"", L"hall"}});
    const uint32_t uin = Members().at(0);
    struct Case {
        int32_t answer;  // 1 cancels
        const wchar_t* typed;
        HRESULT hr;
        std::string calls;
    };
    // Cancelling is a failure, while confirming the present name is a success that sends nothing.
    // The "hall" case comes before the real renames, so "hall" is certainly still the current name
    // when it runs.
    const Case cases[] = {
        {1, L"porch", E_FAIL, ""},
        {0, L"hall", S_OK, ""},
        {0, L"porch", S_OK, "remark 11 porch "},
        {0, L"  gate <b>", S_OK, "remark 11   gate <b> "},  // sent as typed
    };
    for (const Case& c : cases) {
        m_engine->calls.clear();
        ui::BoxScript::QueueAnswer(c.answer);
        // A cancelled dialog is given no text, so none can be left in the queue for the next case.
        if (c.answer != 1) ui::BoxScript::QueueInputText(c.typed);
        OnMain([&] { EXPECT_EQ(Manager().ChangeDeviceRemark(uin), c.hr); });
        EXPECT_EQ(m_engine->calls, c.calls) << Util::Convert::Utf8FromWS(c.typed);
        // The lock count must be back at zero on every path through the dialog, cancelling
        // included.
        EXPECT_EQ(host::AutoHideLocks(), 0);
    }
    const std::vector<ui::ShownBox> shown = ui::BoxScript::Shown();
    // One box per case: the dialog is shown even when its outcome sends nothing.
    ASSERT_EQ(shown.size(), std::size(cases));
    EXPECT_EQ(shown[0].title, L"Rename");
    EXPECT_EQ(shown[0].text, L"The device's new name:");

    // A dialog that does not keep to its limit sends nothing.
    m_engine->calls.clear();
    OnMain([&] {
        // This replaces the host's input dialog for the rest of the test, so it has to come after
        // the scripted cases. QueryInterface takes the caller's reference before the local pointer
        // gives up its own.
        m_host->Context()->RegisterObjectClass(IID_OF(IRDInputDialog), [](REFIID iid, void** out) {
            CComPtr<OverlongDialog> dialog(new OverlongDialog);
            return dialog->QueryInterface(iid, out);
        });
        EXPECT_EQ(Manager().ChangeDeviceRemark(uin), E_FAIL);
        EXPECT_EQ(Manager().ChangeDeviceRemark(uin + 1), E_FAIL);  // not a device
    });
    EXPECT_EQ(m_engine->calls, "");
}

TEST_F(ContactListExtMgrTest, TheAnswersAboutAnEntryNameOnlyListedDevices) {
    Start({{11, kCamera, 3, 1, L"", L"hall"}, {12, kCamera, 3, 1, L"", L"", 20}});
    OnMain([&] {
        CMVBSTR path;
        uint32_t found = 9, uin = 0, handled = 9;
        CComPtr<IContactHeadFileQuery> heads = SinkOf<IContactHeadFileQuery>();
        EXPECT_EQ(heads->GetHeadFile(1103, &path, &found), S_OK);
        EXPECT_EQ(path.str(), L"NEXres:Default40.png");
        EXPECT_EQ(found, 1u);
        // A contact that is not a device fails, and the found flag left at 1 by the call before
        // must be reset to 0.
        EXPECT_EQ(heads->GetHeadFile(7, &path, &found), E_FAIL);
        EXPECT_EQ(found, 0u);

        CComPtr<IDeviceUinQuery> uins = SinkOf<IDeviceUinQuery>();
        EXPECT_EQ(uins->GetDeviceUin(L"12", &uin, &found), S_OK);
        EXPECT_EQ(uin, 1104u);
        // In turn: no digits at all, a letter before the number, a well-formed id that is not
        // listed, and a sign. None may be taken for device 12.
        for (const wchar_t* bad : {L"", L"x12", L"13", L"-12"})
            EXPECT_EQ(uins->GetDeviceUin(bad, &uin, &found), E_FAIL);
        EXPECT_EQ(uins->GetDeviceUin(nullptr, &uin, &found), E_FAIL);

        CComPtr<IContactOpenEvent> open = SinkOf<IContactOpenEvent>();
        EXPECT_EQ(open->OnOpen(1103, &handled), S_OK);  // no window side yet: known is enough
        EXPECT_EQ(handled, 1u);
        CComPtr<WindowOpener> windows(new WindowOpener);
        m_host->Context()->RegisterService(plugin::service::kWndMgr, static_cast<INEXWndMgr*>(windows.get()));
        EXPECT_EQ(open->OnOpen(1103, &handled), S_OK);  // online, nothing unread: the camera tab
        EXPECT_EQ(open->OnOpen(1104, &handled), S_OK);  // offline: the messages
        EXPECT_EQ(handled, 1u);
        EXPECT_EQ(open->OnOpen(7, &handled), S_OK);
        EXPECT_EQ(handled, 0u);
        // Only two opens were recorded: the first call came before the window service was
        // registered, and contact 7 is not a device. Online device 11 opens on tab 1 and offline
        // device 12 on tab 0.
        EXPECT_EQ(windows->opened, (std::vector<WindowOpener::Open>{{11, 1, 0}, {12, 0, 0}}));

        // A refresh names the entry and clears its second text; a contact that is no device's is not ours.
        CComPtr<IContactListItem> item;
        m_host->Context()->HostCreateObject(IID_OF(IContactListItem), IID_OF(IContactListItem), item.ppv());
        item->SetUin(1103);
        item->SetSecondText(L"old");
        CComPtr<IContactItemRefreshEvent> refresh = SinkOf<IContactItemRefreshEvent>();
        EXPECT_EQ(refresh->OnItemRefresh(item, &handled), S_OK);
        CMVBSTR first, second;
        item->GetFirstText(&first);
        item->GetSecondText(&second);
        EXPECT_EQ(first.str(), L"hall");
        EXPECT_EQ(second.str(), L"");
        CComPtr<IContactItemMessageEvent> messages = SinkOf<IContactItemMessageEvent>();
        EXPECT_EQ(messages->OnItemMessage(contactlist::kItemMessageHover, item, nullptr, &handled), S_OK);
        EXPECT_EQ(handled, 1u);
        // A message the manager does not deal with is still a success for a listed device, but
        // handled goes to 0 so that the host can act on it.
        EXPECT_EQ(messages->OnItemMessage(0x10001, item, nullptr, &handled), S_OK);
        EXPECT_EQ(handled, 0u);
        CComPtr<IMVData> tooltip;
        Util::Data::CreateMVData(&tooltip);
        EXPECT_EQ(messages->OnItemMessage(contactlist::kItemMessageTooltip, item, tooltip, &handled), S_OK);
        EXPECT_EQ(handled, 1u);
        CComPtr<IRDElement> frame, text;
        // The tooltip comes back through the bag as a frame element whose first child holds the
        // entry's name.
        ASSERT_EQ(tooltip->GetInterface("pToolTipFrame", IID_OF(IRDElement), frame.ppv()), S_OK);
        ASSERT_EQ(frame->GetChildAt(0, &text), S_OK);
        CMVBSTR shown;
        text->GetText(&shown);
        EXPECT_EQ(shown.str(), L"hall");
        // Starts as true, so the false expected below has to come from the bag that the manager
        // filled.
        bool share = true;
        tooltip->GetBool("bShare", &share);
        EXPECT_FALSE(share);
        // The same item now carries a number that is no device's, so failures from here on are due
        // to the number alone.
        item->SetUin(7);
        EXPECT_EQ(refresh->OnItemRefresh(item, &handled), E_FAIL);
        EXPECT_EQ(messages->OnItemMessage(contactlist::kItemMessageHover, item, nullptr, &handled), E_FAIL);
    });
    // Only a finished bind or a removal by the core refreshes the entries.
    struct Case {
        int32_t op, result;
        bool refreshed;
    };
    const Case cases[] = {{2, 0, true}, {2, 1, false}, {5, 0, true}, {4, 0, false}};
    for (const Case& c : cases) {
        // The engine's list is emptied without a list change event, so the entries can vanish only
        // if the operation result makes the manager read the list again.
        m_engine->devices = {};
        OnMain([&] {
            CComPtr<IUnknown> sink;
            m_manager->GetEventSink(IID_OF(NEXDeviceEvents), 0, 0, &sink);
            CComPtr<NEXDeviceEvents> events;
            sink.QueryInterface(events);
            EXPECT_EQ(events->OnDeviceOperationRst(11, c.op, c.result, 0), S_OK);
        });
        EXPECT_EQ(Members().empty(), c.refreshed) << c.op << " " << c.result;
        // After a refresh the folder is empty and must be filled again for the next case; without
        // one the entries are still there.
        if (c.refreshed) DeviceListChanged({{11, kCamera}, {12, kCamera}});
    }
}

TEST_F(ContactListExtMgrTest, UninitLeavesNoSubscriptionAndNoTimer) {
    // IContactFolderListener is left out because the fixture's own listener is subscribed to it,
    // which would upset the counts of one and zero.
    const GUID subscribed[] = {IContactMenuEvent::kIid,        IContactContentElementEvent::kIid,
                               IContactHeadFileQuery::kIid,    IContactListContentProvider::kIid,
                               IContactFolder::kIid,           IContactListViewEvent::kIid,
                               IContactItemMessageEvent::kIid, IContactOpenEvent::kIid,
                               IFolderSortEvent::kIid,         IContactItemRefreshEvent::kIid,
                               IFolderChangedEvent::kIid,      INewMsgBehaviorEvent::kIid,
                               IContactStatusQuery::kIid,      IIMStatusChangeEvent::kIid,
                               IContactTooltipQuery::kIid,     IDeviceUinQuery::kIid,
                               IDeviceSessionEvent::kIid,      IDeviceIconUpdateEvents::kIid,
                               IServerControlBitsEvent::kIid};
    Start({{11, kCamera}});
    const auto subscribers = [&](REFIID iid) {
        return m_host->Context()->CollectSinks(iid, GUID_NULL, nullptr, nullptr).size();
    };
    OnMain([&] {
        for (const GUID& iid : subscribed) EXPECT_EQ(subscribers(iid), 1u) << com::FormatGuid(iid);
        // With a device in the list both timers run, the single 8 s one and the 180 s one; an
        // empty list arms just the first.
        EXPECT_EQ(MVTimer::ArmedCount(), 2u);
        CComPtr<IUnknown> sink;
        EXPECT_EQ(m_manager->GetEventSink(IID_OF(IHostApplication), 0, 0, &sink), E_NOINTERFACE);
        // Called directly because this block is already on the main thread. It also clears
        // m_manager, so the fixture's destructor does not stop the manager again.
        Stop();
        for (const GUID& iid : subscribed) EXPECT_EQ(subscribers(iid), 0u) << com::FormatGuid(iid);
        EXPECT_EQ(MVTimer::ArmedCount(), 0u);
    });
}

}  // namespace

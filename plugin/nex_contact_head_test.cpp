/*
 * Drives NEXContactHead through its interface, with the list and its items supplied by the host's
 * own classes. The version gate is checked by changing the host version in the settings, and the
 * log and the exit requests show the refusal. The remaining tests put the head into a list item,
 * so that its owner can be found, and read the look and tag pictures back through the forwarding
 * getters.
 */
#include "plugin/nex_contact_head.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_contact_list.h"
#include "platform/host/host_head_element.h"
#include "platform/host/host_services.h"
#include "platform/host/message_loop.h"
#include "plugin/host_context.h"

namespace {

// Holds one host and one contact list per test; head and item stay empty until MakeHeldHead is
// called.
class NEXContactHeadTest : public ::testing::Test {
protected:
    NEXContactHeadTest() {
        host::HostServices::Options options;
        options.strDataFolder = m_dir.Path();
        m_host = std::make_unique<host::HostServices>(std::move(options));
        plugin::SetHostContext(m_host->Context());
        OnMain([&] { m_list = std::make_unique<host::HostContactList>(m_host->Context()); });
    }
    ~NEXContactHeadTest() override {
        // Released on the main loop, where they were made, and before the context is cleared, so
        // no object outlives the services it came from.
        OnMain([&] {
            m_head.Release();
            m_item.Release();
            m_list.reset();
            m_host->Context()->Clear();
        });
        plugin::SetHostContext(nullptr);
        // The settings are one instance for the process, so a "host.version" left here would reach
        // later tests.
        vx::Settings::Instance().Clear();
    }
    static void OnMain(const std::function<void()>& block) { ASSERT_TRUE(Util::Misc::RunOnMainLoop(block)); }
    // A head held by a list item of contact 1103.
    void MakeHeldHead() {
        // NEXContactHead leaves the IUnknown methods pure and cannot be constructed directly;
        // CreateInstance supplies the class that implements them.
        ASSERT_EQ(
            com::CreateInstance<plugin::NEXContactHead>(nullptr, IID_OF(IContactHeadElement), m_head.ppv()),
            S_OK);
        ASSERT_EQ(m_host->Context()->HostCreateObject(IID_OF(IContactListItem), IID_OF(IContactListItem),
                                                      m_item.ppv()),
                  S_OK);
        m_item->SetUin(1103);
        // Makes the item the head's parent, which is how get_uin later arrives at 1103.
        m_item->SetContentElement(m_head);
    }
    uint32_t Look() {
        // Neither 0 nor 1, so a getter that wrote nothing would fail both kinds of expectation.
        uint32_t offline = 9;
        m_head->GetOfflineLook(&offline);
        return offline;
    }
    // Slot 0 holds the pictures from UpdateData, slot 1 those of the visibility setters.
    std::pair<std::wstring, std::wstring> Tags(uint32_t which) {
        CMVBSTR big, small;
        m_head->GetTagPictures(which, &big, &small);
        return {big.str(), small.str()};
    }

    vx::testing::ScopedTempDir m_dir{"nex_contact_head"};
    std::unique_ptr<host::HostServices> m_host;
    std::unique_ptr<host::HostContactList> m_list;
    CComPtr<IContactHeadElement> m_head;
    CComPtr<IContactListItem> m_item;
};

TEST_F(NEXContactHeadTest, AHostOlderThan2028IsAskedToExitAndGetsNoHead) {
    struct Case {
        const char* version;
        HRESULT hr;
        uint32_t exits;
    };
    // The exits add up over the cases, since one list serves them all: 20.27 makes the single
    // request, and the two accepted versions leave the count at 1.
    const Case cases[] = {{"20.27", E_FAIL, 1}, {"20.28", S_OK, 1}, {"21.0", S_OK, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        vx::Settings::Instance().Set("host.version", c.version);
        // A new capture for each case keeps the refusal logged for 20.27 out of the later checks.
        vx::LogCapture log;
        OnMain([&] {
            CComPtr<IContactHeadElement> head;
            com::CreateInstance<plugin::NEXContactHead>(nullptr, IID_OF(IContactHeadElement), head.ppv());
            EXPECT_EQ(head->Create(0, 0), c.hr);
            EXPECT_EQ(m_list->ExitRequests(), c.exits);
        });
        const bool refused = c.hr == E_FAIL;
        // The 60 is the fixed number in the message, not the position of the logging call.
        EXPECT_EQ(log.Contains("ForceExit func=nex_contact_head.cpp;lines=60 ", "callexit"), refused);
        EXPECT_EQ(log.Contains("exit for invalid version.1", "Check"), refused);
    }
}

TEST_F(NEXContactHeadTest, TheOfflineLookFollowsTheStatusOnlyWhenItChanges) {
    OnMain([&] {
        MakeHeldHead();
        uint32_t uin = 0;
        EXPECT_EQ(m_head->get_uin(&uin), S_OK);
        EXPECT_EQ(uin, 1103u);
        EXPECT_EQ(m_head->get_uin(nullptr), E_INVALIDARG);
        // 10 is taken as online and clears the offline look; 20 below is not and sets it.
        m_head->put_status(10);
        EXPECT_EQ(Look(), 0u);
        m_head->put_status(20);
        EXPECT_EQ(Look(), 1u);
        m_head->SetOfflineLook(0);  // the host's own change
        m_head->put_status(20);     // the same status: logged, the look left alone
        EXPECT_EQ(Look(), 0u);
    });
}

TEST_F(NEXContactHeadTest, TagPicturesComeFromTheDataAndTheVisibilityTags) {
    OnMain([&] {
        MakeHeldHead();
        CComPtr<IMVData> data;
        Util::Data::CreateMVData(&data);
        EXPECT_EQ(m_head->UpdateData(nullptr), S_FALSE);
        data->SetStr("strSmallTagFile", L"small.png");
        EXPECT_EQ(m_head->UpdateData(data), S_OK);
        EXPECT_EQ(Tags(0), std::make_pair(std::wstring(), std::wstring()));  // no "strBigTagFile"
        // The small picture is still in the data from before, so adding the big one lets both
        // through.
        data->SetStr("strBigTagFile", L"big.png");
        m_head->UpdateData(data);
        EXPECT_EQ(Tags(0), std::make_pair(std::wstring(L"big.png"), std::wstring(L"small.png")));

        m_head->put_preventTag(true);
        EXPECT_EQ(Tags(1).first, Util::Contact::Head::GetPreventTagFile());
        EXPECT_EQ(Tags(1).second, Util::Contact::Head::GetPreventTagFile());
        // Off empties both pictures, though the setter still passes the file names along.
        m_head->put_preventTag(false);
        EXPECT_EQ(Tags(1), std::make_pair(std::wstring(), std::wstring()));
        m_head->put_visibleTag(true);
        EXPECT_EQ(Tags(1), Util::Contact::Head::GetVisibleTagFile());
    });
}

}  // namespace

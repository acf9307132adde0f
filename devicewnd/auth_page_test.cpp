/*
 * Tests the members page by calling its event handlers directly and driving its controls through
 * UiDriver, with fakes standing in for the setting and contact services. The fixture registers
 * both fakes in the host context. Arrive then puts a member list into the settings fake and tells
 * the page that its fetch ended, whereupon the tests read the controls back. Changes run the other
 * way: a scripted choice or confirmation is queued, a button is clicked, and the test inspects the
 * bind and unbind lists the fake recorded. The fake raises no events, so a test that needs an
 * answer calls the page's result handler itself. The last test leaves the page aside and checks
 * the layout of a single profile cell.
 */
#include "devicewnd/auth_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devicewnd/element_helpers.h"
#include "devicewnd/testing/page_test_fixture.h"
#include "platform/com/host_object.h"
#include "platform/host/contact_list_interfaces.h"
#include "platform/host/contact_names.h"
#include "platform/host/host_context.h"
#include "platform/host/string_table.h"
#include "platform/host/ui/box_script.h"
#include "platform/host/ui/rd_api.h"
#include "platform/host/ui/testing/ui_test_fixture.h"
#include "plugin/host_context.h"

namespace devicewnd {
namespace {

using plugin::DeviceUser;
using ui::BoxScript;
using ui::testing::UiDriver;


// The setting service as the page sees it: a member list, and the changes asked for.
class FakeSettings final : public com::HostObject<INEXSettingService> {
public:
    std::vector<DeviceUser> users;
    // One entry per SetBindlist call, in call order: the accounts to bind first, the accounts to
    // unbind second.
    std::vector<std::pair<std::vector<std::wstring>, std::vector<std::wstring>>> changes;
    uint32_t fetches = 0;
    BOOL GetDeviceUsers(uint64_t, std::vector<DeviceUser>* out) override {
        *out = users;
        return 1;
    }
    HRESULT FetchDeviceUsers(uint64_t) override {
        // Only counts the request. No result follows, so the list on the page stays as it is until
        // a test calls Arrive.
        ++fetches;
        return S_OK;
    }
    HRESULT SetBindlist(uint64_t, const std::vector<std::wstring>& bind,
                        const std::vector<std::wstring>& unbind, uint32_t, const std::wstring&, BOOL,
                        const std::wstring&, const std::wstring&) override {
        changes.emplace_back(bind, unbind);
        return S_OK;
    }
    // clang-format off
    BOOL GetLightAppInfoOfDevice(uint64_t, uint64_t*) override { return 0; }
    BOOL GetProductListOfDevice(uint64_t, std::vector<uint32_t>*) override { return 0; }
    BOOL GetDeviceMsgSetting(uint64_t, plugin::DeviceMsgSettings*) override { return 0; }
    BOOL GetLightAppObjectOfDevice(uint64_t, plugin::LightAppInfo**) override { return 0; }
    BOOL GetLightAppObject(uint32_t, plugin::LightAppInfo**) override { return 0; }
    HRESULT FetchLightAppSetting(uint64_t, uint32_t, BOOL) override { return E_FAIL; }
    HRESULT FetchDeviceMsgSetting(uint64_t) override { return E_FAIL; }
    HRESULT SetDeviceMsgSetting(uint64_t, const plugin::DeviceMsgSettings&) override { return E_FAIL; }
    // clang-format on
};

// Gives a real name to 20002 alone. The other accounts get an empty one, which makes the page fall
// back to another name: 20002 shows as Robert although its profile says Bob, while 30003 shows its
// profile name Cy.
class FakeContacts final : public com::HostObject<IContactInfoService> {
public:
    HRESULT SetContactInfo(uint32_t, IMVData*) override { return E_NOTIMPL; }
    HRESULT GetContactInfo(uint32_t uin, uint32_t, IMVData** info) override {
        Util::Data::CreateMVData(info);
        (*info)->SetStr("cstrRealname", uin == 20002 ? L"Robert" : L"");
        return S_OK;
    }
};

class AuthPageTest : public testing::PageTest<CNEXAuthPage> {
protected:
    void RegisterServices() override {
        context->RegisterService(plugin::service::kDeviceData,
                                 static_cast<INEXSettingService*>(settings.get()));
        context->RegisterService(plugin::service::kContactFolder,
                                 static_cast<IContactInfoService*>(contacts.get()));
        host::SetContactProfile(20002, L"Bob", L"");
        host::SetContactProfile(30003, L"Cy", L"");
    }
    // The member list arrives with `users`.
    void Arrive(std::vector<DeviceUser> users) {
        // The list has to be in place before the handler runs, because the page reads it back
        // through GetDeviceUsers, which ignores the device id.
        settings->users = std::move(users);
        UiDriver::OnMain([&] { page.OnFetchBindlistResult(1, kDin, {}); });
    }
    bool Shows(const std::wstring& path, const std::string& text) {
        return UiDriver::Dump(path).find(text) != std::string::npos;
    }
    // An attribute of the cell control's part: 0 its text, 1 its icon.
    std::wstring PartAttribute(const std::wstring& control, uint32_t part, const wchar_t* name) {
        std::wstring value;
        UiDriver::OnMain([&] {
            CComPtr<IRDElement> element = UiDriver::Find(control), child;
            BSTR text = nullptr;
            if (element && SUCCEEDED(element->GetChildAt(part, &child)) &&
                SUCCEEDED(child->GetAttribute(name, &text)) && text) {
                value = text;
            }
            // Stays outside the condition so that the string is freed on each path; SysFreeString
            // accepts null, which covers a missing control or attribute.
            SysFreeString(text);
        });
        return value;
    }
    void Choose(std::vector<std::wstring> accounts) {
        // Queued before the click, since the selector takes its scripted answer while the click is
        // being handled.
        BoxScript::QueueChoice(std::move(accounts));
        ASSERT_EQ(UiDriver::Click(L"NEXMainWnd/AddAuthMemberBtn"), S_OK);
    }

    CComPtr<FakeSettings> settings{new FakeSettings};
    CComPtr<FakeContacts> contacts{new FakeContacts};
};

TEST_F(AuthPageTest, TheOwnerComesFirstThenMembersThenTheInvited) {
    // The second field is the member type: 0 member, 1 owner, 2 invited. The accounts arrive out
    // of order on purpose, and 50005 has the unknown type 7, so it must be neither listed nor
    // counted, leaving four.
    Arrive({{20002, 0, L""}, {30003, 2, L""}, {10001, 1, L""}, {40004, 0, L""}, {50005, 7, L""}});
    const std::string list = UiDriver::Dump(L"NEXMainWnd/AuthMemberList");
    // 20002 and 40004 keep their order of arrival within the members. An account with no name to
    // show, such as 40004, has its number in the name's place.
    const std::vector<std::string> rows = {"10001(10001)", "Robert(20002)", "40004(40004)", "Cy(30003)"};
    for (size_t row = 0; row < rows.size(); ++row) {
        // Cell names join a column letter, a to d, with the row index from zero, so a_2 is the
        // first column of the third row.
        EXPECT_TRUE(Shows(L"NEXMainWnd/a_" + std::to_wstring(row), rows[row])) << list;
    }
    EXPECT_FALSE(Shows(L"NEXMainWnd/AuthMemberList", "50005")) << list;
    EXPECT_NE(PartAttribute(L"NEXMainWnd/b_0/OwnerIconCtrl", 1, L"image").find(L"Auth\\owner.png"),
              std::wstring::npos);
    EXPECT_EQ(PartAttribute(L"NEXMainWnd/b_1/OwnerIconCtrl", 1, L"image"), L"");
    EXPECT_TRUE(Shows(L"NEXMainWnd/c_3", "Waiting for acceptance"));
    EXPECT_FALSE(Shows(L"NEXMainWnd/c_2", "Waiting for acceptance"));
    EXPECT_EQ(PartAttribute(L"NEXMainWnd/a_3/ProfileCtrl", 0, L"color"), L"#FF999999");
    EXPECT_EQ(PartAttribute(L"NEXMainWnd/a_2/ProfileCtrl", 0, L"color"), L"#FF000000");
    EXPECT_TRUE(Shows(L"NEXMainWnd/AuthMembersText", "Members (4)"));
}

TEST_F(AuthPageTest, ChosenAccountsGoInChangesOfFiveAndNoMoreThanTheListHolds) {
    Arrive({{10001, 1, L""}, {20002, 0, L""}});
    std::vector<std::wstring> chosen = {L"20002"};  // already a member
    // Twelve new accounts plus the existing 20002, which is dropped. The two on the list leave
    // room for 18, so all twelve go out, as 5 + 5 + 2.
    for (uint32_t i = 1; i <= 12; ++i) chosen.push_back(std::to_wstring(60000 + i));
    Choose(chosen);
    UiDriver::OnMain([&] {
        // A failed ASSERT leaves only this lambda, which is enough to protect the indexing below;
        // the test body itself carries on.
        ASSERT_EQ(settings->changes.size(), 3u);
        EXPECT_EQ(settings->changes[0].first.size(), 5u);
        EXPECT_EQ(settings->changes[0].first[0], L"60001");
        EXPECT_EQ(settings->changes[1].first.size(), 5u);
        EXPECT_EQ(settings->changes[2].first, (std::vector<std::wstring>{L"60011", L"60012"}));
        // Emptied so that the next count covers the second choice alone.
        settings->changes.clear();
    });
    // 19 on the list: room for one.
    std::vector<DeviceUser> users = {{10001, 1, L""}};
    // The owner and 18 members make 19. With a limit of 20 just one place is left, so of the two
    // accounts chosen next only 80001 is sent.
    for (uint32_t i = 1; i <= 18; ++i) users.push_back({70000 + i, 0, L""});
    Arrive(users);
    EXPECT_FALSE(Shows(L"NEXMainWnd/AddAuthMemberBtn", "disabled"));
    Choose({L"80001", L"80002"});
    UiDriver::OnMain([&] {
        ASSERT_EQ(settings->changes.size(), 1u);
        EXPECT_EQ(settings->changes[0].first, (std::vector<std::wstring>{L"80001"}));
    });
    // The twentieth entry fills the list, which brings up the full notice and disables the add
    // button.
    users.push_back({80001, 0, L""});
    Arrive(users);
    EXPECT_TRUE(Shows(L"NEXMainWnd/AuthMembersTextMemberFull", "as many members"));
    EXPECT_TRUE(Shows(L"NEXMainWnd/AddAuthMemberBtn", "disabled"));
}

TEST_F(AuthPageTest, TheDeleteButtonOfTheMarkedRowAsksBeforeItRemoves) {
    Arrive({{10001, 1, L""}, {20002, 0, L""}, {30003, 0, L""}, {40004, 0, L""}});
    ASSERT_EQ(UiDriver::Hover(L"NEXMainWnd/a_0"), S_OK);
    // The owner's row gets no delete button even when the mouse is over it.
    EXPECT_EQ(UiDriver::Dump(L"NEXMainWnd/d_0/DelAuthBtn"), "");
    ASSERT_EQ(UiDriver::Hover(L"NEXMainWnd/b_3"), S_OK);
    EXPECT_NE(UiDriver::Dump(L"NEXMainWnd/d_3/DelAuthBtn"), "");
    ASSERT_EQ(UiDriver::Hover(L"NEXMainWnd/a_2"), S_OK);  // the old row's button goes
    EXPECT_EQ(UiDriver::Dump(L"NEXMainWnd/d_3/DelAuthBtn"), "");
    // The confirmation is answered from this queue, so the answer must be there before the click.
    BoxScript::QueueAnswer(BoxScript::kOk);
    ASSERT_EQ(UiDriver::Click(L"NEXMainWnd/d_2/DelAuthBtn"), S_OK);
    EXPECT_EQ(BoxScript::Shown().back().text, L"Remove Cy (30003) from the device's members?");
    UiDriver::OnMain([&] {
        ASSERT_EQ(settings->changes.size(), 1u);
        EXPECT_TRUE(settings->changes[0].first.empty());
        EXPECT_EQ(settings->changes[0].second, (std::vector<std::wstring>{L"30003"}));
    });
}

TEST_F(AuthPageTest, AFailedChangeSaysWhy) {
    struct Case {
        plugin::ErrorRet error;
        // The first code equals kCodeLimited and has its own text, which ignores the message
        // "full". Other codes have their message and number put into the general text, as with
        // "not now" and 17.
        const wchar_t* text;
    } cases[] = {
        {{1100222, 0, L"full"}, L"The device has as many members as it may."},
        {{17, 3, L"not now"}, L"The change failed: not now (error 17)"},
    };
    for (const Case& c : cases) {
        BoxScript::QueueAnswer(BoxScript::kOk);
        UiDriver::OnMain([&] { page.OnSetBindlistResult(0, kDin, c.error); });
        EXPECT_EQ(BoxScript::Shown().back().text, c.text);
        EXPECT_EQ(BoxScript::Shown().back().style, 64u);
    }
    // Another device's result, and a success, show nothing; a success fetches the list again.
    UiDriver::OnMain([&] {
        page.OnSetBindlistResult(0, kDin + 1, {});
        page.OnSetBindlistResult(1, kDin, {});
        EXPECT_EQ(settings->fetches, 1u);
    });
    // Both boxes come from the loop above, so neither of the last two results added one.
    EXPECT_EQ(BoxScript::Shown().size(), 2u);
}

TEST_F(AuthPageTest, AProfileCellPlacesItsIconAndTextWhateverItsSize) {
    UiDriver::OnMain([&] {
        // Two sizes show that the icon stays put while the text takes what is left: at 200 by 40
        // it is 200 - 7 - 53 = 140 wide and 33 high, at 90 by 30 it is 30 wide and 23 high.
        for (const RDRect& size : {RDRect{0, 0, 200, 40}, RDRect{0, 0, 90, 30}}) {
            CComPtr<IRDElement> container;
            ASSERT_EQ(Util::RD::CreateObject(IID_OF(IRDContainer), IID_OF(IRDElement), container.ppv()),
                      S_OK);
            container->SetRect(size);
            CComPtr<CNEXAuthMemberList> cell(new com::ComObject<CNEXAuthMemberList>());
            ASSERT_EQ(cell->Create(container), S_OK);
            CComPtr<IRDElement> element, icon, text;
            cell->GetElement(&element);
            ASSERT_EQ(element->GetChildCount(), 2u);
            // Child 0 is the text and child 1 the icon, the same order PartAttribute relies on.
            element->GetChildAt(0, &text);
            element->GetChildAt(1, &icon);
            RDRect r;
            icon->GetRect(&r);
            EXPECT_EQ(r, (RDRect{28, 6, 20, 20}));
            text->GetRect(&r);
            EXPECT_EQ(r, (RDRect{53, 7, size.cx - 7 - 53, size.cy - 7}));
            container->Destroy();
        }
    });
}

}  // namespace
}  // namespace devicewnd

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/base/testing/temp_dir.h"
#include "platform/com/host_object.h"
#include "platform/host/host_context.h"
#include "platform/host/message_loop.h"
#include "platform/host/msg_pack.h"
#include "platform/host/mv_string.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/element_dump.h"
#include "platform/host/ui/element_painter.h"
#include "platform/host/ui/rd_api.h"
#include "platform/host/ui/testing/ui_test_fixture.h"

namespace ui {
namespace {

using testing::UiDriver;
using ConversationViewTest = testing::UiTest;

// Insert stamps this type on its custom element, and the request test expects the same value to
// reach the handler.
constexpr GUID kBubbleType = com::MakeGuid("{5707CA38-8129-4303-960B-D38A9749011B}");

// The plug-in's side: makes a text element of "strText" under the parent the view gives.
class ElementMaker final : public com::HostObject<IConversationElementEvents> {
public:
    // Holds references to the record and parent, so a test can inspect them after the insert has
    // returned. The thread check is stored as a result because it only means something during the
    // call.
    struct Request {
        GUID type;
        CComPtr<IMVData> record;
        CComPtr<IRDElement> parent;
        bool onMain;
    };
    HRESULT OnCreateElement(REFGUID type, IMVData* record, IRDElement* parent) override {
        requests.push_back({type, record, parent, Util::Misc::GetMainThreadLoop()->BelongsToCurrentThread()});
        // A reaction replaces the default text element entirely, yet the request has been recorded
        // by then and still counts.
        if (react) return react(record, parent);
        CComPtr<IMVData> info;
        record->GetData("pInfoData", &info);
        CComPtr<IRDElement> text;
        Util::RD::CreateObject(IID_OF(IRDText), IID_OF(IRDElement), text.ppv());
        text->SetText(Util::Data::GetMVDataStr(info, "strText").c_str());
        text->SetName(Util::Data::GetMVDataStr(info, "strName").c_str());
        return parent->AppendChild(text);
    }
    std::vector<Request> requests;
    // Empty by default; when set, its result is what the handler returns.
    std::function<HRESULT(IMVData*, IRDElement*)> react;
};

class ConversationViewFixture : public ConversationViewTest {
protected:
    void SetUp() override {
        ConversationViewTest::SetUp();
        // Subscribed before any item is inserted, because the view looks up its subscribers during
        // each insert and does not ask again for items already there.
        m_context->SubscribeHostEvent(IID_OF(IConversationElementEvents), GUID_NULL, nullptr, m_maker);
        UiDriver::OnMain([&] {
            ASSERT_EQ(Util::RD::RawCreateRDElementByXtml(L"NEXxtml:NEX.xml|PageMsg", &m_page, nullptr,
                                                         m_context, 0),
                      S_OK);
            // The view is found by name inside the page, so it has the size and context the page
            // gave it. An ASSERT here leaves only the lambda, not SetUp.
            ASSERT_EQ(m_page->FindChild(L"NEXMsgRichEdit", IID_OF(IRDConversationView), m_view.ppv()), S_OK);
        });
    }
    void TearDown() override {
        UiDriver::OnMain([&] {
            // The elements go on the main loop, and before the context is cleared. After the test
            // whose handler destroys the page, this is a second Destroy on it.
            m_page->Destroy();
            m_page.Release();
            m_view.Release();
        });
        m_context->Clear();
        ConversationViewTest::TearDown();
    }
    // Inserts an item whose one element is a text of `lines` lines named `name`.
    HRESULT Insert(uint32_t location, uint32_t tag, const std::wstring& name, int lines = 1) {
        CComPtr<IMVData> info;
        Util::Data::CreateMVData(&info);
        std::wstring text = name;
        // The first line is already in the text, so lines = 3 with name "a" gives "a\na\na", 48
        // pixels high.
        for (int i = 1; i < lines; ++i) text += L"\n" + name;
        info->SetStr("strText", text.c_str());
        info->SetStr("strName", name.c_str());
        CComPtr<IMVData> record, ext;
        Util::Data::CreateMVData(&record);
        Util::Data::CreateMVData(&ext);
        ext->SetDWord("dwTagID", tag);
        // Stored as a signed integer while the tag is a DWORD; the view reads both through their
        // text form, so either type works.
        record->SetInt("nInsertLocation", static_cast<int32_t>(location));
        record->SetData("MsgDataExt", ext);
        CComPtr<IMVData> element;
        Util::Data::CreateMVData(&element);
        Util::Msg::SetCustomElementType(element, kBubbleType, L"NEX", info);
        CComPtr<IMsgPack> pack;
        Util::Msg::CreateMsgPack(&pack);
        // A second element of another kind shows that only custom elements lead to a request: the
        // tests count one request per item although each pack holds two elements.
        pack->AddElement(Util::Msg::kElementText, info);  // not the view's to ask for
        pack->AddElement(Util::Msg::kElementCustom, element);
        record->SetInterface("iMsgPack", IID_OF(IMsgPack), pack);
        return m_view->InsertItem(record, location == 1 ? 0x66 : 0x16);
    }
    // The names of the items' elements, top to bottom, with their rows' tops in the view.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (uint32_t i = 0; i < m_view->GetChildCount(); ++i) {
            CComPtr<IRDElement> item, element;
            m_view->GetChildAt(i, &item);
            RDRect r;
            item->GetRect(&r);
            BSTR name = nullptr;
            // An item without elements has no name to read and gives an entry such as "@48". The
            // top comes from the item's container, not from the text, whose own top is relative to
            // that container.
            if (item->GetChildCount() && SUCCEEDED(item->GetChildAt(0, &element))) element->GetName(&name);
            rows.push_back(Util::Convert::Utf8FromWS(name ? name : L"") + "@" + std::to_string(r.y));
            SysFreeString(name);
        }
        return rows;
    }

    CComPtr<host::HostContext> m_context = host::HostContext::Create(L"NEX");
    CComPtr<ElementMaker> m_maker{new ElementMaker};
    CComPtr<IRDElement> m_page;
    CComPtr<IRDConversationView> m_view;
};

TEST_F(ConversationViewFixture, ItemsGoToTheTopOrTheBottomAndLeaveByTheirTag) {
    UiDriver::OnMain([&] {
        // One line of the default font is 16 pixels high.
        EXPECT_EQ(Insert(2, 1, L"a"), S_OK);
        EXPECT_EQ(Insert(2, 2, L"b", 2), S_OK);
        EXPECT_EQ(Insert(1, 3, L"c"), S_OK);
        EXPECT_EQ(Insert(1, 4, L"d"), S_OK);
        // After a and b the tops are 0 and 16. Putting c and then d on top moves a to 32, and b,
        // which is two lines high, to 48.
        EXPECT_EQ(Rows(), (std::vector<std::string>{"d@0", "c@16", "a@32", "b@48"}));
        EXPECT_EQ(m_view->GetInsertedItemCount(), 4u);

        EXPECT_EQ(m_view->DeleteItemByTag(1), S_OK);
        // The first call removed the tag, so a repeated delete finds nothing and changes nothing,
        // just like a tag that was never inserted.
        EXPECT_EQ(m_view->DeleteItemByTag(1), S_FALSE);
        EXPECT_EQ(m_view->DeleteItemByTag(99), S_FALSE);
        // Removing a takes 16 pixels out above b, which moves from 48 to 32.
        EXPECT_EQ(Rows(), (std::vector<std::string>{"d@0", "c@16", "b@32"}));
        EXPECT_EQ(m_view->GetInsertedItemCount(), 3u);

        // Only 1 (top) and 2 (bottom) are accepted; the count below shows that a refused item
        // leaves no trace.
        EXPECT_EQ(Insert(3, 5, L"nowhere"), E_INVALIDARG);
        EXPECT_EQ(m_view->GetInsertedItemCount(), 3u);
    });
}

TEST_F(ConversationViewFixture, ScrollValuesFollowTheMeasuredItems) {
    UiDriver::OnMain([&] {
        // The view is 484 pixels high; ten items of 4 lines (64 pixels) make 640.
        for (uint32_t tag = 1; tag <= 10; ++tag) Insert(2, tag, L"m" + std::to_wstring(tag), 4);
        // Starting at -1 makes the checks fail if the call leaves the values untouched.
        int32_t min = -1, max = -1;
        m_view->GetScrollRange(&min, &max);
        EXPECT_EQ(min, 0);
        // The range's maximum is the whole content height, not the last reachable position, which
        // is 640 - 484 = 156.
        EXPECT_EQ(max, 640);
        EXPECT_EQ(m_view->GetScrollPos(), 0);
        m_view->ScrollToEnd();
        EXPECT_EQ(m_view->GetScrollPos(), 640 - 484);
        // Positions outside 0 to 156 are clamped, not refused.
        m_view->SetScrollPos(1000);
        EXPECT_EQ(m_view->GetScrollPos(), 640 - 484);
        m_view->SetScrollPos(-5);
        EXPECT_EQ(m_view->GetScrollPos(), 0);

        // Older history goes in at the top while the view keeps showing what it showed: the
        // caller moves the position by what the range grew.
        m_view->SetScrollPos(100);
        const std::vector<std::string> before = Rows();
        int32_t oldMax = 0, newMax = 0;
        m_view->GetScrollRange(&min, &oldMax);
        m_view->SuspendRedraw();
        Insert(1, 11, L"old1", 2);
        Insert(1, 12, L"old2");
        m_view->GetScrollRange(&min, &newMax);
        // The two older items are 2 lines and 1 line high: 32 + 16 = 48, so the range grows from
        // 640 to 688.
        EXPECT_EQ(newMax, oldMax + 48);
        // The position becomes 48 + 100 = 148. The first old row is then at -148, the second at
        // -132, and m1 is back at -100, where it was before the inserts.
        m_view->SetScrollPos(newMax - oldMax + 100);
        EXPECT_EQ(m_view->ResumeRedraw(), S_OK);
        // One suspend was open and the line above closed it, so this resume has nothing to undo.
        EXPECT_EQ(m_view->ResumeRedraw(), S_FALSE);
        const std::vector<std::string> after = Rows();
        // The two new rows are skipped; the remaining ten must have the same names and tops as
        // before.
        EXPECT_EQ(std::vector<std::string>(after.begin() + 2, after.end()), before);

        // Deleting shrinks the range and pulls the position back into it.
        for (uint32_t tag = 1; tag <= 12; ++tag) m_view->DeleteItemByTag(tag);
        m_view->GetScrollRange(&min, &max);
        EXPECT_EQ(max, 0);
        EXPECT_EQ(m_view->GetScrollPos(), 0);
    });
}

TEST_F(ConversationViewFixture, TheViewAsksItsContextsSubscribersForEachItemsElement) {
    UiDriver::OnMain([&] {
        Insert(2, 7, L"bottom");
        Insert(1, 8, L"top");
    });
    // Asserted outside the lambda so that a wrong count ends the test before the loop indexes two
    // requests.
    ASSERT_EQ(m_maker->requests.size(), 2u);
    UiDriver::OnMain([&] {
        struct Expected {
            bool newMsg;
            const char* text;
            // Requests are listed in insert order, not display order. An item added at the bottom
            // is announced as a new message, one added at the top is not.
            const char* parent;
        } expected[] = {{true, "bottom", "item_7"}, {false, "top", "item_8"}};
        for (size_t i = 0; i < 2; ++i) {
            const ElementMaker::Request& r = m_maker->requests[i];
            EXPECT_TRUE(r.onMain);
            EXPECT_EQ(r.type, kBubbleType);
            CComPtr<IMVData> info;
            ASSERT_EQ(r.record->GetData("pInfoData", &info), S_OK);
            EXPECT_EQ(Util::Data::GetMVDataStr(info, "strText").str(),
                      Util::Convert::Utf8ToWS(expected[i].text));
            int32_t source = 0;
            // Starts as the opposite of the expected value, so a missing bNewMsg field cannot pass
            // by chance.
            bool newMsg = !expected[i].newMsg;
            r.record->GetInt("nSource", &source);
            r.record->GetBool("bNewMsg", &newMsg);
            EXPECT_EQ(source, 1);
            EXPECT_EQ(newMsg, expected[i].newMsg);
            CComPtr<IRDElement> frame;
            r.record->GetInterface("iFrameContainer", IID_OF(IRDElement), frame.ppv());
            // Compares the elements behind the interfaces, since two interface pointers to one
            // object need not be equal.
            EXPECT_EQ(Element::From(frame), Element::From(m_view));
            BSTR name = nullptr;
            r.parent->GetName(&name);
            EXPECT_STREQ(Util::Convert::Utf8FromWS(name).c_str(), expected[i].parent);
            SysFreeString(name);
        }
        // Item 8 went in last but at the top, so it is dumped first. Each text sits at 0,0 of its
        // own container, and the 32 in the scroll part is the content height of two 16-pixel
        // items.
        EXPECT_EQ(DumpElement(m_view),
                  "conversationview \"NEXMsgRichEdit\" shown 0,0 720x484 items=2 scroll=0/32\n"
                  "  container \"item_8\" shown 0,0 720x16\n"
                  "    text \"top\" shown 0,0 21x16 \"top\"\n"
                  "  container \"item_7\" shown 0,16 720x16\n"
                  "    text \"bottom\" shown 0,0 42x16 \"bottom\"\n");
        vx::testing::ScopedTempDir folder;
        // Only the success of painting is checked here, not the picture.
        EXPECT_EQ(DrawToPng(m_page, folder.Path() + "/page.png"), S_OK);
    });
}

TEST_F(ConversationViewFixture, AViewAsksTheContextThatCreatedItAndNoOtherwise) {
    // The context needs the UI classes registered before it can create a view by itself in the
    // first case.
    RegisterUiClasses(*m_context);
    UiDriver::OnMain([&] {
        struct Case {
            const char* what;
            std::function<HRESULT(IRDConversationView**)> create;
            size_t requests;
        } cases[] = {
            {"through the context",
             [&](IRDConversationView** v) {
                 return m_context->HostCreateObject(IID_OF(IRDConversationView), IID_OF(IRDConversationView),
                                                    reinterpret_cast<void**>(v));
             },
             1},
            {"without a context",
             [](IRDConversationView** v) {
                 return Util::RD::CreateObject(IID_OF(IRDConversationView), IID_OF(IRDConversationView),
                                               reinterpret_cast<void**>(v));
             },
             0},
        };
        // Insert works on m_view, so each case puts its own view there. This reference keeps the
        // page's view until it is put back at the end.
        const CComPtr<IRDConversationView> pages = m_view;
        for (const Case& c : cases) {
            // Drops the requests of the previous case, so the count below belongs to this view
            // alone.
            m_maker->requests.clear();
            m_view.Release();
            ASSERT_EQ(c.create(&m_view), S_OK) << c.what;
            // This view stands outside any page, so nothing else gives it a size.
            m_view->SetRect({0, 0, 100, 100});
            // The insert succeeds in both cases: without a context the item is still added, but
            // nobody is asked to fill it.
            EXPECT_EQ(Insert(2, 1, L"x"), S_OK) << c.what;
            EXPECT_EQ(m_maker->requests.size(), c.requests) << c.what;
            m_view->Destroy();
        }
        m_view = pages;
    });
}

TEST_F(ConversationViewFixture, AnElementThatChangesItsSizeMovesTheItemsBelowIt) {
    UiDriver::OnMain([&] {
        Insert(2, 1, L"grows");
        Insert(2, 2, L"below");
        CComPtr<IRDElement> grows;
        m_view->FindChild(L"grows", IID_OF(IRDElement), grows.ppv());
        // No layout is requested here. The new height of 50 alone must make the view measure again
        // and move the second item from 16 to 50.
        grows->SetRect({0, 0, 100, 50});
        EXPECT_EQ(Rows(), (std::vector<std::string>{"grows@0", "below@50"}));
    });
}

// Covers the two ways a handler can pull the ground away during Insert: the item's container is
// destroyed, or the view itself is. Insert must still return S_OK and no item may remain.
TEST_F(ConversationViewFixture, AHandlerMayDeleteTheItemOrTheViewItIsAskedFor) {
    struct Case {
        const char* what;
        std::function<void(IRDConversationView*, IRDElement*)> act;
        uint32_t itemsLeft;
    } cases[] = {
        {"the item", [](IRDConversationView* view, IRDElement*) { view->DeleteItemByTag(1); }, 0},
        {"the view's page", [](IRDConversationView*, IRDElement* page) { page->Destroy(); }, 0},
    };
    for (const Case& c : cases) {
        UiDriver::OnMain([&] {
            // Set anew in each round, since it refers to that round's case. It makes no element,
            // so the deletion is all that happens during the request.
            m_maker->react = [&](IMVData*, IRDElement*) {
                c.act(m_view, m_page);
                return S_OK;
            };
            EXPECT_EQ(Insert(2, 1, L"gone"), S_OK) << c.what;
            EXPECT_EQ(m_view->GetInsertedItemCount(), c.itemsLeft) << c.what;
        });
    }
}

}  // namespace
}  // namespace ui

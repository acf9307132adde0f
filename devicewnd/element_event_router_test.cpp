/*
 * Checks the router on elements of a test window: key format, lookup order, release, clearing and
 * a missing owner. Routers are created, used and destroyed inside UiDriver::OnMain, because
 * Subscribe and Clear check for the main thread. Some tests raise events through the element's own
 * source, while others call OnEvent and OnNamedEvent directly, which shows the router's answer
 * even when no subscription is left. Counters and call lists captured by the handlers record what
 * ran.
 */
#include "devicewnd/element_event_router.h"

#include <gtest/gtest.h>

#include <vector>

#include "devicewnd/element_helpers.h"
#include "platform/host/message_loop.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/rd_api.h"
#include "platform/host/ui/testing/ui_test_fixture.h"

namespace devicewnd {
namespace {

using ui::testing::UiDriver;
using ElementEventRouterTest = ui::testing::UiTest;

// Drops the result of the search: a missing part comes back as an empty pointer.
CComPtr<IRDElement> Part(IRDElement* root, const wchar_t* name) {
    CComPtr<IRDElement> part;
    FindChildElement(root, name, part);
    return part;
}

// What the element still holds of any router: subscriptions and release sinks.
size_t Subscriptions(IRDElement* element) {
    // Adds both kinds of sink into one number, so 0 means that neither an event subscription nor a
    // release sink was left on the element.
    CComPtr<IElementEventSource> source;
    element->QueryInterface(IID_OF(IElementEventSource), source.ppv());
    return source->SubscriptionCount() + ui::Element::From(element)->ReleaseSinkCount();
}

// 0x1A2B has four digits and gets four zeros in front; the nine and sixteen digits of the other
// two stay whole. Cut to 32 bits, the second row would give the first row's key.
TEST(MakeHandlerKeyTest, KeysCarryTheWholeIdentityPaddedToEightDigits) {
    struct Case {
        uintptr_t identity;
        const wchar_t* key;
    } cases[] = {
        {0x1A2B, L"00001A2BBtnUnbind"},
        {0x100001A2B, L"100001A2BBtnUnbind"},  // shares its low 32 bits with the row above
        {0xFEDCBA9876543210, L"FEDCBA9876543210BtnUnbind"},
    };
    for (const Case& c : cases) EXPECT_EQ(MakeHandlerKey(reinterpret_cast<void*>(c.identity), L"BtnUnbind"), c.key);
}

TEST_F(ElementEventRouterTest, AClickThroughTheDriverReachesTheRoutedHandlerOnTheMainLoop) {
    ASSERT_TRUE(UiDriver::OpenWindow(L"NEXxtml:NEX.xml|NEXMainWnd"));
    // Lives on the heap because it must outlast the first OnMain body: the click comes from
    // outside it, and a later body deletes the router.
    ElementEventRouter* router = nullptr;
    int clicks = 0;
    bool onMain = false;
    UiDriver::OnMain([&] {
        router = new ElementEventRouter(&clicks);
        router->Register(UiDriver::Find(L"NEXMainWnd/TabBtn_AUTH"), 4099, ElementEventRouter::ShortHandler([&](IMVData*) {
                             ++clicks;
                             onMain = Util::Misc::GetMainThreadLoop()->BelongsToCurrentThread();
                             return S_OK;
                         }));
    });
    // The path here goes through TAB_CTRL while the registration's does not. Both have to lead to
    // the same element, since the handler is found by identity.
    EXPECT_EQ(UiDriver::Click(L"NEXMainWnd/TAB_CTRL/TabBtn_AUTH"), S_OK);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(onMain);
    UiDriver::OnMain([&] { delete router; });
}

TEST_F(ElementEventRouterTest, HandlersAreKeyedByEventAndSender) {
    ASSERT_TRUE(UiDriver::OpenWindow(L"NEXxtml:NEX.xml|NEXMainWnd"));
    UiDriver::OnMain([&] {
        int owner = 0;
        std::vector<std::string> calls;
        ElementEventRouter router(&owner);
        CComPtr<IRDElement> window = UiDriver::Find(L"NEXMainWnd");
        CComPtr<IRDElement> tabs = Part(window, L"TAB_CTRL");
        CComPtr<IRDElement> button = Part(window, L"TabBtn_SET");
        router.Register(tabs, 865, ElementEventRouter::ShortHandler([&](IMVData*) {
                            calls.push_back("B 865 tabs");
                            return S_OK;
                        }));
        // Same id and element as the short handler before it. The two live in different maps, so
        // this one does not overwrite the other; it is merely never chosen.
        router.Register(tabs, 865, ElementEventRouter::LongHandler([&](uint32_t, IRDElement*, IMVData*) {
                            calls.push_back("A 865 tabs");
                            return S_OK;
                        }));
        router.Register(button, 4099, ElementEventRouter::LongHandler([&](uint32_t id, IRDElement* sender, IMVData*) {
                            // Compares identities rather than pointers, as the sender may arrive
                            // through another interface pointer than the one held here.
                            calls.push_back("A " + std::to_string(id) + (GetElementIdentity(sender) == GetElementIdentity(button) ? " button" : " ?"));
                            return S_OK;
                        }));
        router.Register(button, L"Hovered", ElementEventRouter::NamedHandler([&](IRDElement*, IMVData*) {
                            calls.push_back("C Hovered button");
                            return S_OK;
                        }));
        // Four registrations but two distinct elements.
        EXPECT_EQ(router.ElementCount(), 2u);

        struct Case {
            IRDElement* sender;
            uint32_t id;
            const wchar_t* name;
            std::vector<std::string> calls;
        } cases[] = {
            {tabs, 865, nullptr, {"B 865 tabs"}},  // map B before map A
            {button, 865, nullptr, {}},            // 865 of another element
            {button, 4099, nullptr, {"A 4099 button"}},
            {tabs, 4099, nullptr, {}},
            {button, 0, L"Hovered", {"C Hovered button"}},
            {tabs, 0, L"Hovered", {}},
        };
        // Each row raises one event at the source of its sender and compares the full list of
        // calls, so an empty list also proves that no other handler ran. Hovered raised on the
        // tabs finds nothing because its key starts with the identity of the tabs, not of the
        // button.
        for (const Case& c : cases) {
            calls.clear();
            CComPtr<IElementEventSource> source;
            c.sender->QueryInterface(IID_OF(IElementEventSource), source.ppv());
            if (c.name) source->RaiseNamedEvent(c.name, nullptr);
            else source->RaiseEvent(c.id, nullptr);
            // The id names the failing row; the two named rows both print 0.
            EXPECT_EQ(calls, c.calls) << c.id;
        }
    });
}

TEST_F(ElementEventRouterTest, AReleasedElementsEventsAreNotDispatched) {
    ASSERT_TRUE(UiDriver::OpenWindow(L"NEXxtml:NEX.xml|NEXMainWnd"));
    UiDriver::OnMain([&] {
        int owner = 0, calls = 0;
        ElementEventRouter router(&owner);
        CComPtr<IRDElement> button = Part(UiDriver::Find(L"NEXMainWnd"), L"TabBtn_SET");
        router.Register(button, 4099, ElementEventRouter::ShortHandler([&](IMVData*) { return ++calls, S_OK; }));
        router.Register(button, L"OnPicked", [&](IRDElement*, IMVData*) { return ++calls, S_OK; });
        // Destroying the element reaches OnElementReleased through the release sink, which empties
        // the list without a call to Clear.
        button->Destroy();
        EXPECT_EQ(router.ElementCount(), 0u);
        // Sent after its release, as to an element made later at the same address.
        EXPECT_EQ(router.OnEvent(4099, button, nullptr), S_OK);
        EXPECT_EQ(router.OnNamedEvent(L"OnPicked", button, nullptr), S_OK);
        EXPECT_EQ(calls, 0);
    });
}

TEST_F(ElementEventRouterTest, ClearAndDestructionLeaveNoSubscriptionBehind) {
    ASSERT_TRUE(UiDriver::OpenWindow(L"NEXxtml:NEX.xml|NEXMainWnd"));
    UiDriver::OnMain([&] {
        int owner = 0;
        // These references outlive the router in the inner block, so the counts can still be read
        // after its destruction.
        CComPtr<IRDElement> tabs = Part(UiDriver::Find(L"NEXMainWnd"), L"TAB_CTRL");
        CComPtr<IRDElement> button = Part(UiDriver::Find(L"NEXMainWnd"), L"TabBtn_SET");
        auto handler = ElementEventRouter::ShortHandler([](IMVData*) { return S_OK; });
        {
            ElementEventRouter router(&owner);
            router.Register(tabs, 865, handler);
            router.Register(button, 4099, handler);
            router.Register(button, 113, handler);
            EXPECT_EQ(Subscriptions(button), 3u);  // two events and one release sink
            router.Clear();
            EXPECT_EQ(Subscriptions(tabs), 0u);
            EXPECT_EQ(Subscriptions(button), 0u);
            EXPECT_EQ(router.ElementCount(), 0u);
            // A cleared router can be used again. This last subscription is left for the
            // destructor, which has to take it back through its own call to Clear.
            router.Register(tabs, 865, handler);
        }
        EXPECT_EQ(Subscriptions(tabs), 0u);
    });
}

TEST_F(ElementEventRouterTest, NothingIsDispatchedWithoutAnOwner) {
    ASSERT_TRUE(UiDriver::OpenWindow(L"NEXxtml:NEX.xml|NEXMainWnd"));
    UiDriver::OnMain([&] {
        int calls = 0;
        ElementEventRouter router(nullptr);
        CComPtr<IRDElement> button = Part(UiDriver::Find(L"NEXMainWnd"), L"TabBtn_SET");
        // Registering works without an owner, as Subscribe does not look at it; only the dispatch
        // refuses.
        router.Register(button, 4099, ElementEventRouter::ShortHandler([&](IMVData*) { return ++calls, S_OK; }));
        EXPECT_EQ(router.OnEvent(4099, button, nullptr), E_FAIL);
        // No handler has the name x, yet the answer is E_FAIL: the owner is checked before the
        // lookup, which would otherwise end in S_OK.
        EXPECT_EQ(router.OnNamedEvent(L"x", button, nullptr), E_FAIL);
        EXPECT_EQ(calls, 0);
    });
}

}  // namespace
}  // namespace devicewnd

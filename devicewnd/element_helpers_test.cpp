/*
 * Checks the helpers and the sink holder on the test UI, with a host context for the module NEX
 * unless a test sets another. Work on elements runs inside UiDriver::OnMain. Several tests pass in
 * a pointer that is already filled, to show that a failing helper empties it. The last three
 * attach elements to an ElementSinkHolder and compare its own count with what the element's
 * message hook reports or does.
 */
#include "devicewnd/element_helpers.h"

#include <gtest/gtest.h>

#include "devicewnd/element_sink_holder.h"
#include "platform/host/host_context.h"
#include "platform/host/ui/rd_api.h"
#include "platform/host/ui/testing/ui_test_fixture.h"
#include "plugin/host_context.h"

namespace devicewnd {
namespace {

using ui::testing::UiDriver;

// Gives each test a fresh host context. The base fixture is set up before the context and torn
// down after it, and the context is cleared in between so that it does not carry over into the
// next test.
class ElementHelpersTest : public ui::testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        UseModule(L"NEX");
    }
    void TearDown() override {
        plugin::SetHostContext(nullptr);
        UiTest::TearDown();
    }
    void UseModule(const std::wstring& module) {
        CComPtr<host::HostContext> context = host::HostContext::Create(module);
        // The classes are registered in the context before it is installed, so the host route can
        // create them as soon as the helpers see it.
        ui::RegisterUiClasses(*context);
        plugin::SetHostContext(context);
    }
};

TEST_F(ElementHelpersTest, PathsAreTheModuleNameAndTheirPrefix) {
    struct Case {
        const wchar_t* module;
        const wchar_t* xtml;
        const wchar_t* res;
    } cases[] = {
        {L"M", L"Mxtml:NEX.xml|PageMsg", L"Mres:Tab_RedPoint.png"},
        {L"NEX", L"NEXxtml:NEX.xml|PageMsg", L"NEXres:Tab_RedPoint.png"},
    };
    for (const Case& c : cases) {
        // Replaces the context for each row. The paths follow the module name at the time of the
        // call: M gives Mxtml: and NEX gives NEXxtml:, with no separator between.
        UseModule(c.module);
        CMVStringW xtml, res;
        MakeXtmlPath(xtml);
        MakeResPath(res);
        EXPECT_EQ(xtml.str() + L"NEX.xml|PageMsg", c.xtml);
        EXPECT_EQ(res.str() + L"Tab_RedPoint.png", c.res);
    }
}

TEST_F(ElementHelpersTest, ElementsAndWindowsComeFromTheirTemplatesOnly) {
    UiDriver::OnMain([&] {
        CMVStringW path;
        MakeXtmlPath(path);
        CComPtr<IRDWindow> window;
        EXPECT_EQ(CreateWindowFromXtml((path.str() + L"NEX.xml|NEXMainWnd").c_str(), window, nullptr), S_OK);
        ASSERT_TRUE(window);
        window->Destroy();
        // `window` still refers to the destroyed window here, so the empty pointer afterwards
        // shows that the failing call cleared it. The template itself is sound, as the next
        // creation gets it as an element: it just has no window interface.
        EXPECT_EQ(CreateWindowFromXtml((path.str() + L"NEX.xml|PageMsg").c_str(), window, nullptr), E_FAIL);
        EXPECT_FALSE(window);
        CComPtr<IRDElement> page;
        EXPECT_EQ(CreateElementFromXtml((path.str() + L"NEX.xml|PageMsg").c_str(), page, nullptr), S_OK);
        EXPECT_TRUE(page);
        // The same check for a template that does not exist, with `page` still filled from the
        // call before.
        EXPECT_EQ(CreateElementFromXtml((path.str() + L"NEX.xml|NoSuchPage").c_str(), page, nullptr), E_FAIL);
        EXPECT_FALSE(page);
    });
}

TEST_F(ElementHelpersTest, CreationHelpersGiveTheirKindOrNothing) {
    UiDriver::OnMain([&] {
        CComPtr<IRDMenu> menu;
        CComPtr<IRDControl> control;
        CComPtr<IRDFill> fill;
        CComPtr<IRDElement> element;
        CComPtr<IRDPicture> picture;
        CComPtr<IRDImage> image, hostImage;
        CComPtr<IRDMessageBox> box;
        CComPtr<IUnknown> font, container, text;
        // The chain stops at the first helper that fails, so the ones after it are not tried in
        // that run.
        EXPECT_TRUE(CreateRDMenu(menu) && CreateRDControl(control) && CreateRDFillObject(fill) &&
                    CreateRDElement(element) && CreateRDPictureElement(picture) && CreateRDImage(image) &&
                    CreateRDImageByHost(hostImage) && CreateRDMessageBox(box) &&
                    CreateRDObject(IID_OF(IRDFont), font) && CreateRDObject(IID_OF(IRDContainer), container) &&
                    CreateRDObject(IID_OF(IRDText), text));
        CComPtr<IUnknown> unknown;
        EXPECT_FALSE(CreateRDObject(com::MakeGuid("{0BADC1A5-0000-4000-8000-0000000000EE}"), unknown));  // no class
        EXPECT_FALSE(unknown);
        plugin::SetHostContext(nullptr);  // the host route needs the host
        // `menu` was filled above and has to come back empty, as HostCreate releases it before
        // asking the host. The fill object goes through the framework and needs no context.
        EXPECT_FALSE(CreateRDMenu(menu));
        EXPECT_FALSE(menu);
        EXPECT_TRUE(CreateRDFillObject(fill));
    });
}

TEST_F(ElementHelpersTest, FindChildElementNeedsAllArgumentsAPartAndItsKind) {
    UiDriver::OnMain([&] {
        CComPtr<IRDElement> page;
        ASSERT_EQ(CreateElementFromXtml(L"NEXxtml:NEX.xml|PageSetting", page, nullptr), S_OK);
        struct Case {
            IRDElement* parent;
            const wchar_t* name;
            bool found;
        } cases[] = {{nullptr, L"BtnUnbind", false}, {page, nullptr, false}, {page, L"NoSuchPart", false},
                     {page, L"BtnUnbind", true}};
        // The first two rows lack an argument and never reach FindChild; the third has both but
        // names no part. In each of these the pointer has to stay empty as well.
        for (const Case& c : cases) {
            CComPtr<IRDButton> button;
            EXPECT_EQ(FindChildElement(c.parent, c.name, button), c.found);
            EXPECT_EQ(bool(button), c.found);
        }
        CComPtr<IRDText> notAText;
        EXPECT_FALSE(FindChildElement(page, L"BtnUnbind", notAText));  // a part of another kind
        EXPECT_FALSE(notAText);
        // Uses the untyped overload, since the typed one takes a reference and could not be given
        // a null output.
        EXPECT_FALSE(FindChildElement(page, L"BtnUnbind", IID_OF(IRDButton), nullptr));
    });
}

TEST_F(ElementHelpersTest, IdentityIsOneForEveryInterfaceOfAnElement) {
    UiDriver::OnMain([&] {
        CComPtr<IRDElement> page;
        CreateElementFromXtml(L"NEXxtml:NEX.xml|PageSetting", page, nullptr);
        CComPtr<IRDButton> button;
        CComPtr<IRDElement> same, other;
        FindChildElement(page, L"BtnUnbind", button);
        FindChildElement(page, L"BtnUnbind", same);
        FindChildElement(page, L"OpenPath", other);
        // One part fetched through two interfaces: the identities must match even though the
        // pointers are of different types. The third pointer is another part of the same page and
        // must differ.
        EXPECT_EQ(GetElementIdentity(button), GetElementIdentity(same));
        EXPECT_NE(GetElementIdentity(button), GetElementIdentity(other));
        EXPECT_EQ(GetElementIdentity(nullptr), nullptr);
    });
}

TEST_F(ElementHelpersTest, AttachedElementsDeliverMessagesUntilDetached) {
    ASSERT_TRUE(UiDriver::OpenWindow(L"NEXxtml:NEX.xml|NEXMainWnd"));
    ElementSinkHolder* holder = nullptr;
    UiDriver::OnMain([&] {
        // On the heap because it is shared by several OnMain bodies, with the two Close calls made
        // between them.
        holder = new ElementSinkHolder;
        CComPtr<IRDElement> window = UiDriver::Find(L"NEXMainWnd");
        EXPECT_EQ(AttachChildElement(*holder, window), S_OK);
        // Null is turned down before anything is hooked, so the window attached just before is not
        // affected.
        EXPECT_EQ(AttachChildElement(*holder, nullptr), E_FAIL);
        holder->Register(window, 906, [](IRDElement*, IMVData*, int64_t* result) {
            *result = 1;
            return S_OK;
        });
    });
    // With the handler setting the result to 1 the close answers S_FALSE; the same call after
    // DetachAll answers S_OK, which shows that the handler no longer has a say.
    EXPECT_EQ(UiDriver::Close(L"NEXMainWnd"), S_FALSE);
    UiDriver::OnMain([&] {
        CComPtr<IElementMessageHook> hook;
        UiDriver::Find(L"NEXMainWnd")->QueryInterface(IID_OF(IElementMessageHook), hook.ppv());
        holder->DetachAll();
        // Asks both sides: the element's hook must have lost the sink, and the holder must have
        // forgotten the element.
        EXPECT_EQ(hook->HandlerCount(), 0u);
        EXPECT_EQ(holder->HookedCount(), 0u);
    });
    EXPECT_EQ(UiDriver::Close(L"NEXMainWnd"), S_OK);
    // Deleted on the main loop because the destructor runs DetachAll, which checks the thread; by
    // now its lists are empty.
    UiDriver::OnMain([&] { delete holder; });
}

TEST_F(ElementHelpersTest, AnElementAttachedTwiceIsHookedOnce) {
    ASSERT_TRUE(UiDriver::OpenWindow(L"NEXxtml:NEX.xml|NEXMainWnd"));
    UiDriver::OnMain([&] {
        CComPtr<IRDElement> window = UiDriver::Find(L"NEXMainWnd");
        CComPtr<IElementMessageHook> hook;
        window->QueryInterface(IID_OF(IElementMessageHook), hook.ppv());
        ElementSinkHolder holder;
        int calls = 0;
        EXPECT_EQ(AttachChildElement(holder, window), S_OK);
        // Answers S_OK like the first call but adds no sink, so the single message below is
        // counted once and not twice.
        EXPECT_EQ(AttachChildElement(holder, window), S_OK);
        holder.Register(window, 906, [&calls](IRDElement*, IMVData*, int64_t*) {
            ++calls;
            return S_OK;
        });
        hook->SendMessage(906, nullptr, nullptr);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(holder.HookedCount(), 1u);
        holder.DetachAll();
        EXPECT_EQ(hook->HandlerCount(), 0u);
    });
}

TEST_F(ElementHelpersTest, AClosedElementLeavesTheHolder) {
    ASSERT_TRUE(UiDriver::OpenWindow(L"NEXxtml:NEX.xml|NEXMainWnd"));
    UiDriver::OnMain([&] {
        ElementSinkHolder holder;
        AttachChildElement(holder, UiDriver::Find(L"NEXMainWnd"));
        AttachChildElement(holder, UiDriver::Find(L"NEXMainWnd/TabBtn_SET"));
        UiDriver::Find(L"NEXMainWnd/TabBtn_SET")->Destroy();
        // Two elements were attached and one was destroyed. Its release removes only its own
        // entry; the window stays until the holder's destructor detaches it.
        EXPECT_EQ(holder.HookedCount(), 1u);
    });
}

}  // namespace
}  // namespace devicewnd

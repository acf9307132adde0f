/*
 * Checks which events, messages and return codes elements, windows, menus, list views and modal
 * boxes give for input and for direct calls. A typical test opens a window from a template, hooks
 * up a recording sink inside UiDriver::OnMain, acts through UiDriver from the test's own body and
 * compares the recorded lists. Elements are touched inside OnMain, because they belong to the main
 * loop. The driver's calls return once the main loop has done the work, which is why lambdas may
 * capture locals by reference and the recorders' plain fields can be read or set between calls.
 */
#include <cairo.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "platform/base/testing/temp_dir.h"
#include "platform/com/host_object.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_string.h"
#include "platform/host/ui/box_script.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/element_painter.h"
#include "platform/host/ui/framework_objects.h"
#include "platform/host/ui/rd_api.h"
#include "platform/host/ui/testing/ui_test_fixture.h"
#include "platform/host/ui/window_list.h"

namespace ui {
namespace {

using testing::UiDriver;
using UiEventTest = testing::UiTest;

// One delivered event. The sender is kept by name and not by pointer, so an entry can still be
// compared after the element is destroyed, and it holds no reference that would keep the element
// alive.
struct Seen {
    uint32_t id;
    std::wstring sender;
    bool onMain;
};

// Copies the name out before freeing the BSTR, which belongs to the caller. A null name becomes an
// empty string, and SysFreeString accepts null.
std::wstring NameOf(IRDElement* e) {
    BSTR name = nullptr;
    e->GetName(&name);
    std::wstring text = name ? name : L"";
    SysFreeString(name);
    return text;
}

// Records events and messages; `react` runs inside the call (to answer, destroy, ...).
class Recorder final : public com::HostObject<IElementEventSink> {
public:
    HRESULT OnEvent(uint32_t id, IRDElement* sender, IMVData* record) override {
        // The entry is stored before `react` runs, so events that `react` causes are listed after
        // the one that caused them: a handler that destroys the sender of 4099 leaves {4099,
        // 4098}.
        seen.push_back({id, NameOf(sender), Util::Misc::GetMainThreadLoop()->BelongsToCurrentThread()});
        // Holds a reference to the newest record only; the next event replaces it, so a test reads
        // the values it needs before causing another event.
        last = record;
        if (react) react(id, sender, record);
        return S_OK;
    }
    // Named events are accepted but leave no entry, so the id lists compared below do not include
    // them.
    HRESULT OnNamedEvent(const wchar_t*, IRDElement*, IMVData*) override { return S_OK; }
    std::vector<uint32_t> Ids() const {
        std::vector<uint32_t> ids;
        for (const Seen& s : seen) ids.push_back(s.id);
        return ids;
    }
    std::vector<Seen> seen;
    CComPtr<IMVData> last;
    std::function<void(uint32_t, IRDElement*, IMVData*)> react;
};

class MessageRecorder final : public com::HostObject<IElementMessageSink> {
public:
    HRESULT OnMessage(IRDElement*, uint32_t message, IMVData*, int64_t* result) override {
        messages.push_back(message);
        // Only 906, the question sent before a window closes, gets an answer; for other messages
        // the result stays as the sender set it. An answer of 1 keeps the window open and 0 lets
        // the close go on.
        if (message == 906) *result = keepOpen;
        return S_OK;
    }
    std::vector<uint32_t> messages;
    int64_t keepOpen = 0;
};

// Must run on the main loop, and the path must name an existing element, since the found pointer
// is used directly. Id 0 subscribes to every event id. A failed ASSERT_EQ leaves this helper only,
// not the test that called it.
void Subscribe(const std::wstring& path, uint32_t id, Recorder* recorder) {
    CComPtr<IElementEventSource> source;
    ASSERT_EQ(UiDriver::Find(path)->QueryInterface(IID_OF(IElementEventSource), source.ppv()), S_OK);
    source->Subscribe(id, recorder);
}

TEST_F(UiEventTest, DriverInputRaisesTheFrameworkEvents) {
    // The lists give ids in the order raised. A double click is a click first, so 4099 precedes
    // 113. Typing raises 453 once per character, hence two for "ab", and key 13 raises 453 and
    // then 458. The radio case clicks the child "mid" while the recorder listens on the group, so
    // 640 must be raised on the group.
    struct Case {
        const wchar_t* tmpl;
        const wchar_t* path;  // within the template's root
        std::function<HRESULT(const std::wstring&)> act;
        std::vector<uint32_t> events;  // of every id, on the acted element
    } cases[] = {
        {L"NEX.xml|PageSetting", L"BtnUnbind", [](auto& p) { return UiDriver::Click(p); }, {4099}},
        {L"NEX.xml|PageSetting", L"BtnUnbind", [](auto& p) { return UiDriver::DoubleClick(p); }, {4099, 113}},
        {L"NEX.xml|PageSetting", L"EditName", [](auto& p) { return UiDriver::Type(p, L"ab"); }, {453, 453}},
        {L"NEX.xml|PageSetting", L"EditName", [](auto& p) { return UiDriver::PressKey(p, 13); }, {453, 458}},
        {L"NEX.xml|PageSetting", L"RadioQuality", [](auto& p) { return UiDriver::Click(p + L"/mid"); }, {640}},
    };
    for (const Case& c : cases) {
        CComPtr<Recorder> recorder(new Recorder);
        // Pages are no windows: host them in the main window's page container for the driver.
        ASSERT_TRUE(UiDriver::OpenWindow(L"NEXxtml:NEX.xml|NEXMainWnd"));
        UiDriver::OnMain([&] {
            CComPtr<IRDElement> page;
            Util::RD::RawCreateRDElementByXtml((std::wstring(L"NEXxtml:") + c.tmpl).c_str(), &page,
                                               UiDriver::Find(L"NEXMainWnd/PageContainer"), nullptr, 0);
            // A path step matches a descendant at any depth: the acted element lies in the page,
            // which lies in PageContainer, yet it is reached straight from the window's name.
            Subscribe(std::wstring(L"NEXMainWnd/") + c.path, 0, recorder);
        });
        EXPECT_EQ(c.act(std::wstring(L"NEXMainWnd/") + c.path), S_OK);
        EXPECT_EQ(recorder->Ids(), c.events) << Util::Convert::Utf8FromWS(c.path);
        for (const Seen& s : recorder->seen) EXPECT_TRUE(s.onMain);
        // The next case opens a window with the same name, so this one has to go first for the
        // paths to mean the new one. It goes after the comparison because destroying elements
        // raises events too, such as 4098.
        UiDriver::OnMain([&] { UiDriver::Find(L"NEXMainWnd")->Destroy(); });
    }
}

TEST_F(UiEventTest, HiddenOrDisabledElementsTakeNoInput) {
    ASSERT_TRUE(UiDriver::OpenWindow(L"NEXxtml:NEX.xml|NEXMainWnd"));
    CComPtr<Recorder> recorder(new Recorder);
    UiDriver::OnMain([&] {
        // The recorder listens on TabBtn_SET alone, so the empty list below speaks for the
        // disabled button; the hidden one is judged by its return code.
        Subscribe(L"NEXMainWnd/TabBtn_SET", 4099, recorder);
        UiDriver::Find(L"NEXMainWnd/TabBtn_SET")->SetEnabled(false);
        UiDriver::Find(L"NEXMainWnd/TabBtn_AUTH")->SetVisible(false);
    });
    EXPECT_EQ(UiDriver::Click(L"NEXMainWnd/TabBtn_SET"), E_ACCESSDENIED);
    EXPECT_EQ(UiDriver::Click(L"NEXMainWnd/TabBtn_AUTH"), E_ACCESSDENIED);
    EXPECT_TRUE(recorder->seen.empty());
}

// Supplies an empty container as the page of a tab button and notes which buttons it was asked
// for. It keeps a reference to each page, so a test can still examine a page after its button is
// gone.
class PageFactory final : public com::HostObject<ITabPageFactory> {
public:
    HRESULT CreatePage(IRDElement* button, IRDElement* parent, IRDElement** page) override {
        asked.push_back(NameOf(button));
        if (Util::RD::CreateObject(IID_OF(IRDContainer), IID_OF(IRDElement), reinterpret_cast<void**>(page)) != S_OK)
            return E_FAIL;
        // This takes a reference of the factory's own. The one CreateObject put into *page is
        // handed to the caller, and AppendChild below makes the parent a third holder.
        pages.emplace_back(*page);
        return parent->AppendChild(*page);
    }
    std::vector<std::wstring> asked;
    std::vector<CComPtr<IRDElement>> pages;
};

// Reads the reference count without changing it: Release returns what is left after undoing the
// AddRef, so an object held three times goes to 4, back to 3, and 3 is returned. Meaningful only
// while no other thread touches the object.
ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

TEST_F(UiEventTest, ATabClickPushesItRaises865AndAsksForItsPageOnce) {
    ASSERT_TRUE(UiDriver::OpenWindow(L"NEXxtml:NEX.xml|NEXMainWnd"));
    CComPtr<Recorder> recorder(new Recorder);
    CComPtr<PageFactory> factory(new PageFactory);
    UiDriver::OnMain([&] {
        // The subscription is on the tab control and not on a button, because 865 is raised there;
        // the record's pTabButton tells which button was clicked.
        Subscribe(L"NEXMainWnd/TAB_CTRL", 865, recorder);
        CComPtr<IRDTabControl> tabs;
        UiDriver::Find(L"NEXMainWnd/TAB_CTRL")->QueryInterface(IID_OF(IRDTabControl), tabs.ppv());
        tabs->SetPageFactory(factory);
    });
    UiDriver::Click(L"NEXMainWnd/TAB_CTRL/TabBtn_AUTH");
    UiDriver::Click(L"NEXMainWnd/TabBtn_MSG");
    UiDriver::Click(L"NEXMainWnd/TabBtn_AUTH");
    // The third click returns to TabBtn_AUTH, whose page already exists, so three clicks ask the
    // factory twice but raise 865 three times.
    EXPECT_EQ(factory->asked, (std::vector<std::wstring>{L"TabBtn_AUTH", L"TabBtn_MSG"}));
    EXPECT_EQ(recorder->Ids(), (std::vector<uint32_t>{865, 865, 865}));
    UiDriver::OnMain([&] {
        CComPtr<IRDElement> button;
        ASSERT_EQ(recorder->last->GetInterface("pTabButton", IID_OF(IRDElement), button.ppv()), S_OK);
        EXPECT_EQ(NameOf(button), L"TabBtn_AUTH");
        CComPtr<IRDTabButton> pushed;
        button->QueryInterface(IID_OF(IRDTabButton), pushed.ppv());
        EXPECT_TRUE(pushed->IsPushed());
        // Drops the record while still on the main loop; otherwise the recorder would let go of it
        // when the test body ends, outside the loop.
        recorder->last.Release();
    });
}

TEST_F(UiEventTest, ADestroyedTabButtonLetsGoOfItsPage) {
    ASSERT_TRUE(UiDriver::OpenWindow(L"NEXxtml:NEX.xml|NEXMainWnd"));
    CComPtr<PageFactory> factory(new PageFactory);
    UiDriver::OnMain([&] {
        CComPtr<IRDTabControl> tabs;
        UiDriver::Find(L"NEXMainWnd/TAB_CTRL")->QueryInterface(IID_OF(IRDTabControl), tabs.ppv());
        tabs->SetPageFactory(factory);
    });
    UiDriver::Click(L"NEXMainWnd/TabBtn_AUTH");
    UiDriver::OnMain([&] {
        ASSERT_EQ(factory->pages.size(), 1u);
        const ULONG held = References(factory->pages[0]);  // the factory's, the container's, the tab's
        UiDriver::Find(L"NEXMainWnd/TabBtn_AUTH")->Destroy();
        // Only the reference kept under the destroyed button may go. The page itself stays in its
        // container and in the factory's list, so with the three holders named above the count
        // falls from 3 to 2.
        EXPECT_EQ(References(factory->pages[0]), held - 1);
    });
}

TEST_F(UiEventTest, TheDriverClosesOnlyWindows) {
    ASSERT_TRUE(UiDriver::OpenWindow(L"NEXxtml:NEX.xml|NEXMainWnd"));
    EXPECT_EQ(UiDriver::Close(L"NEXMainWnd/TAB_CTRL"), E_INVALIDARG);
    // The refused close must have had no effect, so the tab control is still found.
    UiDriver::OnMain([&] { EXPECT_TRUE(UiDriver::Find(L"NEXMainWnd/TAB_CTRL")); });
    EXPECT_EQ(UiDriver::Close(L"NEXMainWnd"), S_OK);
    UiDriver::OnMain([&] { EXPECT_FALSE(UiDriver::Find(L"NEXMainWnd")); });
}

TEST_F(UiEventTest, CloseQueryAnswered1KeepsTheWindowOpen) {
    ASSERT_TRUE(UiDriver::OpenWindow(L"NEXxtml:NEX.xml|NEXMainWnd"));
    CComPtr<Recorder> recorder(new Recorder);
    CComPtr<MessageRecorder> hook(new MessageRecorder);
    UiDriver::OnMain([&] {
        Subscribe(L"NEXMainWnd", 0, recorder);
        CComPtr<IElementMessageHook> messages;
        UiDriver::Find(L"NEXMainWnd")->QueryInterface(IID_OF(IElementMessageHook), messages.ppv());
        messages->AddHandler(hook);
    });
    hook->keepOpen = 1;
    EXPECT_EQ(UiDriver::Close(L"NEXMainWnd"), S_FALSE);
    UiDriver::OnMain([&] { EXPECT_EQ(OpenWindows().size(), 1u); });
    // The recorder hears every id on the window, so an empty list shows that a refused close
    // raises no event at all, not even an early 256.
    EXPECT_TRUE(recorder->seen.empty());
    hook->keepOpen = 0;
    EXPECT_EQ(UiDriver::Close(L"NEXMainWnd"), S_OK);
    // The question is asked again on each attempt, giving one 906 for the refused close and one
    // for the accepted close. Only the accepted one goes on to raise 256 and then 4098.
    EXPECT_EQ(hook->messages, (std::vector<uint32_t>{906, 906}));
    EXPECT_EQ(recorder->Ids(), (std::vector<uint32_t>{256, 4098}));
    UiDriver::OnMain([&] { EXPECT_TRUE(OpenWindows().empty()); });
}

TEST_F(UiEventTest, ResizeAndMenuChoiceCarryTheirPayloads) {
    CComPtr<Recorder> recorder(new Recorder);
    UiDriver::OnMain([&] {
        CComPtr<IRDElement> text;
        Util::RD::CreateObject(IID_OF(IRDText), IID_OF(IRDElement), text.ppv());
        CComPtr<IElementEventSource> source;
        text->QueryInterface(IID_OF(IElementEventSource), source.ppv());
        source->Subscribe(1101, recorder);
        text->SetRect({0, 0, 40, 20});
        text->SetRect({5, 5, 40, 20});  // moved only: no 1101
        int32_t cx = 0, cy = 0;
        recorder->last->GetInt("cx", &cx);
        recorder->last->GetInt("cy", &cy);
        EXPECT_EQ(recorder->Ids(), std::vector<uint32_t>{1101});
        EXPECT_EQ(cx, 40);
        EXPECT_EQ(cy, 20);

        CComPtr<IRDMenu> menu;
        Util::RD::CreateObject(IID_OF(IRDMenu), IID_OF(IRDMenu), menu.ppv());
        CComPtr<IRDElement> item;
        menu->AddItem(L"IDC_Open", L"Open", &item);
        item->QueryInterface(IID_OF(IElementEventSource), source.ppv());
        // The same recorder now serves the menu item, so `last` will be replaced by the choice's
        // record; cx and cy were read above for that reason.
        source->Subscribe(102, recorder);
        EXPECT_EQ(menu->ChooseItem(L"IDC_Open"), E_INVALIDARG);  // not shown yet
        menu->Popup(text, 10, 10);
        // Once the menu is up, the choice raises 102 on the item, with the item's name and a
        // "frame" entry in the record, and closes the menu before returning.
        EXPECT_EQ(menu->ChooseItem(L"IDC_Open"), S_OK);
        EXPECT_EQ(Util::Data::GetMVDataStr(recorder->last, "name").str(), L"IDC_Open");
        EXPECT_TRUE(recorder->last->Has("frame"));
        EXPECT_FALSE(menu->IsVisible());
        recorder->last.Release();
    });
}

TEST_F(UiEventTest, TheDriverChoosesAShownMenusItemByName) {
    CComPtr<Recorder> recorder(new Recorder);
    UiDriver::OnMain([&] {
        CComPtr<IRDMenu> menu;
        Util::RD::CreateObject(IID_OF(IRDMenu), IID_OF(IRDMenu), menu.ppv());
        menu->SetName(L"menu");
        CComPtr<IRDElement> item;
        menu->AddItem(L"IDC_Copy", L"Copy", &item);
        CComPtr<IElementEventSource> source;
        item->QueryInterface(IID_OF(IElementEventSource), source.ppv());
        source->Subscribe(102, recorder);
        // The local pointer ends with this lambda, yet the menu must still be found by name
        // afterwards: being shown is what keeps it alive, until the choice closes it. It also
        // shows that a menu can pop up with no owner.
        menu->Popup(nullptr, 40, 40);
    });
    EXPECT_EQ(UiDriver::ChooseMenuItem(L"menu", L"IDC_Copy"), S_OK);
    EXPECT_EQ(recorder->Ids(), std::vector<uint32_t>{102});
    UiDriver::OnMain([&] {
        EXPECT_FALSE(UiDriver::Find(L"menu"));  // closed by the choice
        recorder->last.Release();
    });
}

TEST_F(UiEventTest, ASnapshotOfAWindowIsAPngOfItsSize) {
    vx::testing::ScopedTempDir folder;
    ASSERT_TRUE(UiDriver::OpenWindow(L"NEXxtml:NEX.xml|NEXMainWnd"));
    const std::string file = folder.Path() + "/main.png";
    ASSERT_EQ(UiDriver::Snapshot(L"NEXMainWnd", file), S_OK);
    // cairo reports an unreadable file through the surface's status and never returns null, so the
    // status is checked first and the surface can be destroyed in either case.
    cairo_surface_t* picture = cairo_image_surface_create_from_png(file.c_str());
    EXPECT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(picture), 720);
    EXPECT_EQ(cairo_image_surface_get_height(picture), 520);
    cairo_surface_destroy(picture);
}

TEST_F(UiEventTest, SnapshotFileNamesStayInTheirFolderWhateverTheWindowsNames) {
    vx::testing::ScopedTempDir folder;
    const std::string shots = folder.Path() + "/shots";
    // The number in front is the window's place among the open windows. Dots, slashes and
    // backslashes each become an underscore: the two dots and a slash, twice over, in
    // "../../escaped" give six underscores, and "a/b\c" becomes "a_b_c".
    const struct {
        const wchar_t* name;
        const char* file;
    } cases[] = {{L"../../escaped", "0-______escaped.png"}, {L"a/b\\c", "1-a_b_c.png"}, {L"", "2-window.png"},
                 {L"NEXMainWnd", "3-NEXMainWnd.png"}};
    std::vector<std::string> expected;
    for (const auto& c : cases) expected.push_back(shots + "/" + c.file);
    UiDriver::OnMain([&] {
        for (const auto& c : cases) {
            // This pointer ends with each round, but the window stays open through the window
            // list, so all four are there for the snapshot, in the order they were created.
            CComPtr<IRDElement> window;
            Util::RD::CreateObject(IID_OF(IRDWindow), IID_OF(IRDElement), window.ppv());
            window->SetName(c.name);
            window->SetRect({0, 0, 8, 8});
        }
        EXPECT_EQ(SnapshotOpenWindows(shots), expected);
    });
    // Taken as a path from the shots folder, "../../escaped" would climb two levels and land
    // beside the temporary folder, which is where this looks.
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/../escaped.png"));
}

TEST_F(UiEventTest, AnElementDestroyedInItsOwnHandlerIsSafe) {
    CComPtr<Recorder> recorder(new Recorder);
    ASSERT_TRUE(UiDriver::OpenWindow(L"NEXxtml:NEX.xml|NEXMainWnd"));
    UiDriver::OnMain([&] {
        Subscribe(L"NEXMainWnd/TabBtn_SET", 0, recorder);
        recorder->react = [](uint32_t id, IRDElement* sender, IMVData*) {
            // Destroys the sender while its click is still being raised, so the framework has to
            // keep the element alive until the handler returns. The id check lets the 4098 that
            // this causes pass without a second Destroy.
            if (id == 4099) sender->Destroy();
        };
    });
    EXPECT_EQ(UiDriver::Click(L"NEXMainWnd/TabBtn_SET"), S_OK);
    EXPECT_EQ(recorder->Ids(), (std::vector<uint32_t>{4099, 4098}));
    UiDriver::OnMain([&] { EXPECT_FALSE(UiDriver::Find(L"NEXMainWnd/TabBtn_SET")); });
}

TEST_F(UiEventTest, DestroyingAnElementFromItsDestroyEventRaisesItOnce) {
    CComPtr<Recorder> recorder(new Recorder);
    ASSERT_TRUE(UiDriver::OpenWindow(L"NEXxtml:NEX.xml|NEXMainWnd"));
    UiDriver::OnMain([&] {
        Subscribe(L"NEXMainWnd/TabBtn_SET", 4098, recorder);
        // A release handler that destroys what it hears of, as a router's owner may.
        recorder->react = [](uint32_t, IRDElement* sender, IMVData*) { sender->Destroy(); };
        // The handler calls Destroy again from inside this call. That inner call must raise
        // nothing more, or the handler would call itself without end; one 4098 in the list proves
        // it.
        EXPECT_EQ(UiDriver::Find(L"NEXMainWnd/TabBtn_SET")->Destroy(), S_OK);
    });
    EXPECT_EQ(recorder->Ids(), (std::vector<uint32_t>{4098}));
}

TEST_F(UiEventTest, AChildOutlivingItsReleasedParentHasNoParent) {
    UiDriver::OnMain([] {
        CComPtr<Element> child(Element::Create(Kind::kText));
        {
            // This pointer is the parent's only reference, as Create gives none of its own, so the
            // parent dies at the end of the block while the child lives on. The child's link to
            // its parent is a plain pointer, which has to be cleared at that moment.
            CComPtr<Element> parent(Element::Create(Kind::kContainer));
            // An element is shown only if all its ancestors are visible, so a hidden parent makes
            // the IsShown check below tell something: it can be true only when the parent no
            // longer counts.
            parent->SetVisible(false);
            ASSERT_EQ(parent->AppendChild(child->AsElement()), S_OK);
        }
        EXPECT_EQ(child->Parent(), nullptr);
        EXPECT_TRUE(child->IsShown());
    });
}

// Stores each request as {code, row, column}, so whole sequences can be compared. The cell element
// is not looked at, and S_OK is returned for every code.
class CellRecorder final : public com::HostObject<IListCellSink> {
public:
    HRESULT OnCell(uint32_t code, uint32_t row, uint32_t column, IRDElement*) override {
        calls.push_back({code, row, column});
        return S_OK;
    }
    std::vector<std::vector<uint32_t>> calls;
};

TEST_F(UiEventTest, AListViewAsksItsCellSinkForExactlyTheVisibleCells) {
    // The rows asked for are the smaller of the item count and the rows that fit, with a partly
    // visible row counted: two rows take 48 of the 70 pixels and the third shows in the remaining
    // 22. So 20 items give 3 rows, 2 give 2 and none give 0.
    struct Case {
        uint32_t items;
        size_t rowsAsked;
    } cases[] = {{20, 3}, {2, 2}, {0, 0}};  // 70 pixels of 24-pixel rows show 3
    for (const Case& c : cases) {
        CComPtr<CellRecorder> cells(new CellRecorder);
        UiDriver::OnMain([&] {
            CComPtr<IRDListView> list;
            Util::RD::CreateObject(IID_OF(IRDListView), IID_OF(IRDListView), list.ppv());
            list->SetRect({0, 0, 300, 70});
            list->SetCellSink(cells);
            list->AddColumn(L"NEXxtml:NEX.xml|ProfileCtrlFrame", L"a", 200);
            list->AddColumn(L"NEXxtml:NEX.xml|DeleteCtrlFrame", L"d", 100);
            list->SetItemCount(c.items);
            list->Layout();  // asks nothing again
            // Cells come row by row, then column by column, each with 16 followed at once by 8.
            // Two items thus begin {16,0,0}, {8,0,0}, {16,0,1}, {8,0,1} before row 1 starts.
            std::vector<std::vector<uint32_t>> expected;
            for (uint32_t row = 0; row < c.rowsAsked; ++row) {
                for (uint32_t column = 0; column < 2; ++column) {
                    expected.push_back({16, row, column});
                    expected.push_back({8, row, column});
                }
            }
            EXPECT_EQ(cells->calls, expected) << c.items;
            // The hover part needs a cell in row 1, which the empty list does not have.
            if (c.items > 1) {
                CComPtr<Recorder> hot(new Recorder);
                CComPtr<IElementEventSource> source;
                list->QueryInterface(IID_OF(IElementEventSource), source.ppv());
                source->Subscribe(1160, hot);
                CComPtr<IRDElement> frame;
                list->FindChild(L"d_1", IID_OF(IRDElement), frame.ppv());  // column "d", row 1
                CComPtr<IRDElement> inner;
                frame->FindChild(L"DeleteCtrlFrame", IID_OF(IRDElement), inner.ppv());
                // The hover is given to an element nested inside the cell, while the recorder
                // listens on the list view. The list view must work out the row from the cell
                // around it: inside "d_1" that is nItem 1.
                Element::From(inner)->InputHover();
                int32_t item = -1;
                ASSERT_EQ(hot->Ids(), std::vector<uint32_t>{1160});
                hot->last->GetInt("nItem", &item);
                EXPECT_EQ(item, 1);
                hot->last.Release();
            }
            if (c.items) {
                cells->calls.clear();
                list->RedrawRow(1);
                // A redraw uses the cells that exist, so only code 8 is sent, once for each column
                // of that row, and 16 is not repeated.
                EXPECT_EQ(cells->calls, (std::vector<std::vector<uint32_t>>{{8, 1, 0}, {8, 1, 1}}));
            }
            list->Destroy();
        });
    }
}

TEST_F(UiEventTest, CellsOfRowsThatAShrinkHidesGoAndComeBackWhenShownAgain) {
    CComPtr<CellRecorder> cells(new CellRecorder);
    UiDriver::OnMain([&] {
        CComPtr<IRDListView> list;
        Util::RD::CreateObject(IID_OF(IRDListView), IID_OF(IRDListView), list.ppv());
        list->SetRect({0, 0, 300, 70});  // 3 rows of 24 pixels
        list->SetCellSink(cells);
        list->AddColumn(L"", L"a", 300);
        list->SetItemCount(20);
        // The second row begins at pixel 24 and shows in the last 6 of the 30, so rows 0 and 1
        // stay and the cell of row 2 is removed as a child.
        list->SetRect({0, 0, 300, 30});  // 2 rows
        EXPECT_EQ(list->GetChildCount(), 2u);
        CComPtr<IRDElement> gone;
        EXPECT_EQ(list->FindChild(L"a_2", IID_OF(IRDElement), gone.ppv()), E_FAIL);
        cells->calls.clear();
        list->SetRect({0, 0, 300, 70});
        // Growing back to three rows makes only the missing cell anew, with 16 and then 8 for row
        // 2; rows 0 and 1 kept their cells and are not asked for.
        EXPECT_EQ(cells->calls, (std::vector<std::vector<uint32_t>>{{16, 2, 0}, {8, 2, 0}}));
        list->Destroy();
    });
}

TEST_F(UiEventTest, AQueuedAnswerIsReturnedAndTheBoxRecorded) {
    // The answer has to be queued before the box is shown, because DoModal takes it from the queue
    // instead of waiting for a person.
    UiDriver::AnswerNextBox(1);
    int32_t answer = 0;
    UiDriver::OnMain([&] {
        CComPtr<IRDMessageBox> box;
        Util::RD::CreateObject(IID_OF(IRDMessageBox), IID_OF(IRDMessageBox), box.ppv());
        box->SetText(L"Unbind this device?");
        box->SetTitle(L"Unbind");
        box->SetStyle(48);
        box->DoModal(nullptr, &answer);
    });
    EXPECT_EQ(answer, 1);
    const std::vector<ShownBox> shown = BoxScript::Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, L"message box");
    EXPECT_EQ(shown[0].text, L"Unbind this device?");
    EXPECT_EQ(shown[0].title, L"Unbind");
    EXPECT_EQ(shown[0].style, 48u);
    EXPECT_TRUE(shown[0].answered);
}

TEST_F(UiEventTest, ABoxWithNothingQueuedFailsTheTestAtOnce) {
    int32_t answer = 0;
    // The failure is expected here and is raised on the main loop's thread. The plain
    // EXPECT_NONFATAL_FAILURE watches only the calling thread and would miss it, so the form for
    // all threads is needed.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(UiDriver::OnMain([&] {
        CComPtr<IRDConfirmBox> box;
        Util::RD::CreateObject(IID_OF(IRDConfirmBox), IID_OF(IRDConfirmBox), box.ppv());
        box->SetText(L"Remove the member?");
        box->DoModal(nullptr, &answer);
    }),
                                           "confirmation box was shown with no answer queued");
    // Besides failing the test, the box still returns a cancel, so the code that showed it can run
    // on, and it is recorded as shown but not answered.
    EXPECT_EQ(answer, BoxScript::kCancel);
    ASSERT_EQ(BoxScript::Shown().size(), 1u);
    EXPECT_FALSE(BoxScript::Shown()[0].answered);
}

TEST_F(UiEventTest, AnInputDialogWithNothingQueuedIsCancelled) {
    // Starts at a value that is neither accept (0) nor cancel (1), so a dialog that never wrote
    // its result would be noticed.
    int32_t result = -1;
    CComPtr<IMVData> options;
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(UiDriver::OnMain([&] {
        CComPtr<IRDInputDialog> dialog;
        Util::RD::CreateObject(IID_OF(IRDInputDialog), IID_OF(IRDInputDialog), dialog.ppv());
        Util::Data::CreateMVData(&options);
        options->SetStr("strInputText", L"Old name");
        dialog->DoModal(options, nullptr, &result);
    }),
                                           "input dialog was shown with no answer queued");
    EXPECT_EQ(result, 1);  // its cancel
    // A cancel leaves the options as they were passed in, so the caller still finds the old name.
    EXPECT_EQ(Util::Data::GetMVDataStr(options, "strInputText").str(), L"Old name");
    UiDriver::OnMain([&] { options.Release(); });
}

TEST_F(UiEventTest, TheInputDialogsUtf8LimitCountsBytesAndKeepsCharactersWhole) {
    const std::wstring wide40(40, L'\u6C49');  // three UTF-8 bytes each
    struct Case {
        const wchar_t* type;
        int32_t limit;
        std::wstring typed;
        std::wstring kept;
    } cases[] = {
        {L"UTF8", 96, wide40, std::wstring(32, L'\u6C49')},
        {L"UTF8", 7, L"K\u00FCche camera", L"K\u00FCche "},  // the umlaut is two bytes
        {L"UTF8", 4, L"ab\u6C49c", L"ab"},
        {L"", 4, L"ab\u6C49cd", L"ab\u6C49c"},  // no type: characters
    };
    for (const Case& c : cases) {
        // Two queues are filled for an input dialog: the answer, where 0 accepts, and the text
        // that counts as typed.
        UiDriver::AnswerNextBox(0);
        BoxScript::QueueInputText(c.typed);
        UiDriver::OnMain([&] {
            CComPtr<IRDInputDialog> dialog;
            Util::RD::CreateObject(IID_OF(IRDInputDialog), IID_OF(IRDInputDialog), dialog.ppv());
            CComPtr<IMVData> options;
            Util::Data::CreateMVData(&options);
            // A case without a type leaves the option out altogether instead of setting it to an
            // empty string.
            if (*c.type) options->SetStr("strLimitType", c.type);
            options->SetInt("nLimitLength", c.limit);
            int32_t result = -1;
            dialog->DoModal(options, nullptr, &result);
            EXPECT_EQ(Util::Data::GetMVDataStr(options, "strInputText").str(), c.kept) << c.limit;
        });
    }
}

TEST_F(UiEventTest, TheInputDialogGivesTheQueuedTextWithinItsLimit) {
    UiDriver::AnswerNextBox(0);
    BoxScript::QueueInputText(L"Kitchen camera");
    UiDriver::OnMain([&] {
        CComPtr<IRDInputDialog> dialog;
        Util::RD::CreateObject(IID_OF(IRDInputDialog), IID_OF(IRDInputDialog), dialog.ppv());
        CComPtr<IMVData> options;
        Util::Data::CreateMVData(&options);
        options->SetStr("strTitle", L"Rename");
        // With no strLimitType the limit counts characters, so "Kitchen camera" is cut after its
        // seventh, leaving "Kitchen".
        options->SetInt("nLimitLength", 7);
        int32_t result = -1;
        dialog->Setup(0);
        dialog->DoModal(options, nullptr, &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Util::Data::GetMVDataStr(options, "strInputText").str(), L"Kitchen");
    });
    // The input dialog takes its title from strTitle in the options, and that is what the box
    // script records.
    EXPECT_EQ(BoxScript::Shown().at(0).title, L"Rename");
}

}  // namespace
}  // namespace ui

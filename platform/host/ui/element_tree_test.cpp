/*
 * Tests the element framework from template text to live elements: building trees, finding
 * children, creating objects by class id, layout, attributes and the numbered operations. Most
 * tests hold a table of cases and run it inside UiDriver::OnMain, since elements belong to the
 * main loop. Trees made through Build are destroyed by the test that asked for them, while whole
 * windows are opened and looked up through the driver. Failure cases check the error code and also
 * that no element, or no open window, is left behind.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/base/testing/temp_dir.h"
#include "platform/host/mv_string.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/element_dump.h"
#include "platform/host/ui/numbered_ops.h"
#include "platform/host/ui/rd_api.h"
#include "platform/host/ui/template_loader.h"
#include "platform/host/ui/testing/ui_test_fixture.h"
#include "platform/host/ui/window_list.h"

namespace ui {
namespace {

using testing::UiDriver;
using UiTreeTest = testing::UiTest;

// Reports a failed build with its path and then returns what it has, so callers that loop over
// templates check the root before using it. EXPECT is needed here because gtest's ASSERT macros
// work just in functions that return void.
CComPtr<IRDElement> Build(const std::wstring& path) {
    CComPtr<IRDElement> root;
    EXPECT_EQ(Util::RD::RawCreateRDElementByXtml(path.c_str(), &root, nullptr, nullptr, 0), S_OK)
        << Util::Convert::Utf8FromWS(path);
    return root;
}

// Ties the templates to the code that looks parts up by name. A case passes when the name exists
// and the part answers the given interface; with IRDElement the kind doesn't matter, as every kind
// answers the element interface. Renaming a part or changing its tag in a template shows up here.
TEST_F(UiTreeTest, TemplatesHaveTheNamedChildrenTheirPagesFind) {
    struct Case {
        const wchar_t* path;
        const wchar_t* child;
        GUID iid;
    } cases[] = {
        {L"NEXxtml:NEX.xml|NEXMainWnd", L"TAB_CTRL", IID_OF(IRDTabControl)},
        {L"NEXxtml:NEX.xml|NEXMainWnd", L"PageContainer", IID_OF(IRDElement)},
        {L"NEXxtml:NEX.xml|NEXMainWnd", L"TabBtn_MSG", IID_OF(IRDTabButton)},
        {L"NEXxtml:NEX.xml|NEXMainWnd", L"TabBtn_MONITOR", IID_OF(IRDTabButton)},
        {L"NEXxtml:NEX.xml|NEXMainWnd", L"TabBtn_SET", IID_OF(IRDTabButton)},
        {L"NEXxtml:NEX.xml|NEXMainWnd", L"TabBtn_AUTH", IID_OF(IRDTabButton)},
        {L"NEXxtml:NEX.xml|PageMsg", L"NEXMsgRichEdit", IID_OF(IRDConversationView)},
        {L"NEXxtml:NEX.xml|PageMsg", L"GuideBtn", IID_OF(IRDButton)},
        {L"NEXxtml:NEX.xml|PageSetting", L"EditName", IID_OF(IRDEdit)},
        {L"NEXxtml:NEX.xml|PageSetting", L"EditPath", IID_OF(IRDEdit)},
        {L"NEXxtml:NEX.xml|PageSetting", L"MsgConfig", IID_OF(IRDContainer)},
        {L"NEXxtml:NEX.xml|PageSetting", L"BtnUnbind", IID_OF(IRDButton)},
        {L"NEXxtml:NEX.xml|PageSetting", L"SelectPath", IID_OF(IRDButton)},
        {L"NEXxtml:NEX.xml|PageSetting", L"OpenPath", IID_OF(IRDButton)},
        {L"NEXxtml:NEX.xml|PageSetting", L"PathInfo", IID_OF(IRDElement)},
        {L"NEXxtml:NEX.xml|PageSetting", L"SetQuality", IID_OF(IRDElement)},
        {L"NEXxtml:NEX.xml|PageSetting", L"Optimize2", IID_OF(IRDCheckButton)},
        {L"NEXxtml:NEX.xml|PageAuth", L"DeviceName", IID_OF(IRDText)},
        {L"NEXxtml:NEX.xml|PageAuth", L"AddAuthMemberBtn", IID_OF(IRDButton)},
        {L"NEXxtml:NEX.xml|PageAuth", L"LoadingErrorRetry", IID_OF(IRDButton)},
        {L"NEXxtml:NEX.xml|PageAuth", L"AllMembersFrame", IID_OF(IRDElement)},
        {L"NEXxtml:NEX.xml|PageMontior", L"VideoFrame", IID_OF(IRDContainer)},
        {L"NEXxtml:NEX.xml|PageMontior", L"Loading", IID_OF(IRDElement)},
        {L"NEXxtml:NEX.xml|PageMontior", L"LoadingFailed", IID_OF(IRDElement)},
        {L"NEXxtml:NEX.xml|PageMontior", L"ErrorTipsRetry", IID_OF(IRDElement)},
        {L"NEXxtml:NEX.xml|PageMontior", L"ErrorWordingRetry", IID_OF(IRDText)},
        {L"NEXxtml:NEX.xml|PageMontior", L"LoadingRetry", IID_OF(IRDButton)},
        {L"NEXxtml:NEX.xml|PageMontior", L"ErrorRetry", IID_OF(IRDButton)},
        {L"NEXxtml:NEXMsgBubble.xml|IDC_NEX_MSGBUBBLE", L"Container", IID_OF(IRDContainer)},
        {L"NEXxtml:NEXMsgBubble.xml|IDC_NEX_MSGBUBBLE_RIGHT", L"ErrorIcon", IID_OF(IRDPicture)},
        {L"NEXxtml:NEXMsgBubble.xml|MSGBUBBLE_PIC", L"FileProgress", IID_OF(IRDProgressBar)},
        {L"NEXxtml:NEXMsgBubble.xml|MSGBUBLLE_RICH_AUDIO", L"static_time", IID_OF(IRDText)},
        {L"NEXxtml:NEXMsgBubble.xml|MSGBUBBLE_FILE", L"FileName", IID_OF(IRDText)},
        {L"NEXxtml:NEXMsgBubble.xml|MSGBUBLLE_RICH_TEXT", L"Text", IID_OF(IRDText)},
        {L"NEXxtml:NEXMsgBubble.xml|IDC_MSG_TIP", L"ERRORINFO", IID_OF(IRDText)},
    };
    UiDriver::OnMain([&] {
        for (const Case& c : cases) {
            CComPtr<IRDElement> root = Build(c.path);
            // A fatal assertion leaves just the lambda, which is enough because nothing follows it
            // in the test. Without it a null root would be used in the next lines.
            ASSERT_TRUE(root);
            CComPtr<IUnknown> part;
            EXPECT_EQ(root->FindChild(c.child, c.iid, part.ppv()), S_OK) << Util::Convert::Utf8FromWS(c.child);
            // Each case builds a tree of its own and takes it down again, so nothing that one case
            // does can help or hurt the next.
            root->Destroy();
        }
    });
}

TEST_F(UiTreeTest, TheHostsClassIdsCreateTheirObjects) {
    // The ids as the plug-in knows them, written out, so that a mistyped id in the framework shows.
    const char* ids[] = {
        "{A5DFF81A-B003-4967-A286-87EB38041C7C}", "{FCAA4CE1-0CCE-4D72-BC81-E95F3CCB86D9}",
        "{CEE5ADED-CDE8-4977-AB89-F83DD988F4B2}", "{A280366E-B916-4930-9027-24D7F60134F3}",
        "{40C0A0B4-33E3-4091-AE36-918F9C09E350}", "{99191728-BEDC-4D94-ADB2-B530E6CA691B}",
        "{69AD07EA-62E0-4E59-BC30-2DA4A934A1E5}", "{02E0D433-A732-417B-9109-4054079CDD74}",
        "{208308FE-CD22-4420-BF71-80396E326181}", "{1265E0AE-3E9A-4DBD-B348-8C6D7D32895A}",
        "{321C8252-8B5D-4178-8944-F39182B725CA}", "{B3F779A2-9344-4F86-94F1-2145A95EE3B7}",
        "{A51E769A-A00A-4164-93C4-E4042A97B3ED}", "{70551436-19C4-4F25-BFC8-322D86AE1A9C}",
        "{8CB7D875-8F57-4AEF-8C6D-E23416015040}", "{6D8A7D0F-DB2D-431E-B439-0802ECF1AABC}",
        "{7E004DA4-85E2-4E73-A502-8C6B1C1FEC83}", "{5928D9B1-18F4-417B-B688-64058662E768}",
        "{5EF9D731-6286-480C-9084-7EED19371A70}", "{51A12AC0-46F0-4CB9-A6CC-BB88A0153DBF}",
        "{93A27090-C37A-4DDF-8B5D-436F470814FE}",
    };
    UiDriver::OnMain([&] {
        for (const char* id : ids) {
            const GUID clsid = *com::ParseGuid(id);
            CComPtr<IUnknown> object;
            // The id serves as class id and as interface id at once, so the object has to be
            // created and also answer the interface of the same id. Success in the first step
            // alone isn't enough.
            EXPECT_EQ(Util::RD::CreateObject(clsid, clsid, object.ppv()), S_OK) << id;
        }
    });
}

// Keeps three failures apart: a part that exists but is of another kind gives E_NOINTERFACE, an
// unknown name gives E_FAIL and a null name gives E_INVALIDARG. Callers can thus tell a wrong kind
// from a missing part.
TEST_F(UiTreeTest, FindByNameAsksTheKindInterface) {
    UiDriver::OnMain([&] {
        CComPtr<IRDElement> root = Build(L"NEXxtml:NEX.xml|PageSetting");
        CComPtr<IUnknown> part;
        EXPECT_EQ(root->FindChild(L"BtnUnbind", IID_OF(IRDText), part.ppv()), E_NOINTERFACE);
        EXPECT_EQ(root->FindChild(L"NoSuchPart", IID_OF(IRDElement), part.ppv()), E_FAIL);
        EXPECT_EQ(root->FindChild(nullptr, IID_OF(IRDElement), part.ppv()), E_INVALIDARG);
        // One check at the end covers all three calls, because a pointer written by an earlier one
        // would still be set here.
        EXPECT_FALSE(part);
        root->Destroy();
    });
}

// Each path breaks one piece of the form "xtml:", file, "|", template id. The exact error code is
// left open; what counts is that the call fails and the out pointer stays null.
TEST_F(UiTreeTest, BadTemplatePathsFailWithoutElements) {
    const wchar_t* paths[] = {
        L"NEX.xml|NEXMainWnd",             // no "xtml:"
        L"NEXxtml:NEX.xml",                // no template id
        L"NEXxtml:NoSuchFile.xml|Main",    // no file
        L"NEXxtml:NEX.xml|NoSuchTemplate", // no template
        L"NEXxtml:../NEX.xml|NEXMainWnd",  // outside the resource folder
    };
    UiDriver::OnMain([&] {
        for (const wchar_t* path : paths) {
            CComPtr<IRDElement> root;
            EXPECT_TRUE(FAILED(Util::RD::RawCreateRDElementByXtml(path, &root, nullptr, nullptr, 0)))
                << Util::Convert::Utf8FromWS(path);
            EXPECT_FALSE(root);
        }
    });
}

// The first two roots have a bad value on the window itself, where a size needs two numbers and
// margins need more than one. In the third the window's own attributes are good and the bad
// position sits on its child, so the failure comes when the window already has a valid setup and
// must still not remain in the open list.
TEST_F(UiTreeTest, ABadAttributeFailsTheTemplateAndLeavesNoOpenWindow) {
    const char* roots[] = {
        R"(<window name="BadWnd" size="1"/>)",
        R"(<window name="BadWnd" size="200,100" margins="1"/>)",
        R"(<window name="BadWnd" size="200,100"><text name="T" pos="1"/></window>)",
    };
    vx::testing::ScopedTempDir folder;
    UiDriver::OnMain([&] {
        // The resource folder is shared state that other tests read their templates from, so it is
        // remembered here and put back at the end. The loop uses EXPECT throughout, since a fatal
        // assertion would leave the lambda before the restore.
        const std::string previous = ResourceFolder();
        SetResourceFolder(folder.Path());
        for (const char* xml : roots) {
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before the loader reads it.
            std::ofstream(folder.Path() + "/Bad.xml", std::ios::trunc)
                << "<templates><template id=\"BadWnd\">" << xml << "</template></templates>";
            SetResourceFolder(folder.Path());  // forgets the parsed file
            CComPtr<IRDElement> root;
            EXPECT_TRUE(FAILED(Util::RD::RawCreateRDElementByXtml(L"NEXxtml:Bad.xml|BadWnd", &root, nullptr, nullptr, 0)))
                << xml;
            EXPECT_FALSE(root) << xml;
            EXPECT_TRUE(OpenWindows().empty()) << xml;
        }
        SetResourceFolder(previous);
    });
}

// Compares the whole window state with a stored text, so a deliberate change to the template, the
// layout or the dump format needs that file renewed along with it.
TEST_F(UiTreeTest, TheMainWindowDumpIsTheCommittedOne) {
    ASSERT_TRUE(UiDriver::OpenWindow(L"NEXxtml:NEX.xml|NEXMainWnd"));
    std::ifstream expected(NEX_UI_TESTDATA "/NEXMainWnd.dump");
    std::stringstream text;
    // If the file can't be opened nothing is copied and the expected text is empty, which makes
    // the comparison fail instead of passing unnoticed.
    text << expected.rdbuf();
    EXPECT_EQ(UiDriver::Dump(L"NEXMainWnd"), text.str());
    // Dumping twice shows that the output is repeatable and that taking a dump doesn't alter what
    // the next one reports.
    EXPECT_EQ(UiDriver::Dump(L"NEXMainWnd"), UiDriver::Dump(L"NEXMainWnd"));
}

// Resizes the window and checks that the children are laid out again at once. PageContainer starts
// at 36 and is held at both corners, so at a height of 600 it becomes 600 - 36 = 564 high and
// takes the full width of 800.
TEST_F(UiTreeTest, AnchoredChildrenFollowTheirParentsSize) {
    ASSERT_TRUE(UiDriver::OpenWindow(L"NEXxtml:NEX.xml|NEXMainWnd"));
    UiDriver::OnMain([&] {
        CComPtr<IRDElement> window = UiDriver::Find(L"NEXMainWnd");
        window->SetRect({0, 0, 800, 600});
        struct Case {
            const wchar_t* path;
            RDRect rect;
        } cases[] = {
            {L"NEXMainWnd/TAB_CTRL", {0, 0, 800, 600}},
            {L"NEXMainWnd/PageContainer", {0, 36, 800, 564}},  // TOPLEFT,BOTTOMRIGHT
            {L"NEXMainWnd/TabBtn_AUTH", {308, 4, 96, 28}},     // unanchored: stays
        };
        for (const Case& c : cases) {
            RDRect rect;
            UiDriver::Find(c.path)->GetRect(&rect);
            EXPECT_EQ(rect, c.rect) << Util::Convert::Utf8FromWS(c.path);
        }
        // The request isn't refused but raised to the minimum in both directions, so 100 by 100
        // turns into 560 by 420.
        window->SetRect({0, 0, 100, 100});  // below the window's minimum size
        RDRect rect;
        window->GetRect(&rect);
        EXPECT_EQ(rect, (RDRect{0, 0, 560, 420}));
    });
}

// Writes an attribute as text and reads it back, which shows the form it is kept in. A colour
// without alpha comes back opaque, so #1B2129 reads as #FF1B2129. A size of "30" is refused as a
// whole: the first number isn't kept, and the element still reports 0,0.
TEST_F(UiTreeTest, TypedAttributesReadBackInTheirForm) {
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
        const wchar_t* readBack;
        HRESULT hr;
    } cases[] = {
        {L"pos", L"3,4", L"3,4", S_OK},
        {L"size", L"30,40", L"30,40", S_OK},
        {L"size", L"30", L"0,0", E_INVALIDARG},
        {L"pos", L"08,010", L"8,10", S_OK},  // decimal, leading zeros and all
        {L"color", L"#FF1B2129", L"#FF1B2129", S_OK},
        {L"color", L"#1B2129", L"#FF1B2129", S_OK},
        {L"visible", L"0", L"0", S_OK},
        {L"cursor", L"hand", L"hand", S_OK},
        {L"style", L"com.morvane.nex:CtrlBarButton", L"com.morvane.nex:CtrlBarButton", S_OK},
    };
    UiDriver::OnMain([&] {
        for (const Case& c : cases) {
            // A fresh element per case means that a refused value is compared with the untouched
            // default and not with what an earlier case stored.
            CComPtr<IRDElement> e;
            Util::RD::CreateObject(IID_OF(IRDText), IID_OF(IRDElement), e.ppv());
            EXPECT_EQ(e->SetAttribute(c.name, c.value), c.hr) << Util::Convert::Utf8FromWS(c.name);
            BSTR value = nullptr;
            e->GetAttribute(c.name, &value);
            EXPECT_STREQ(value, c.readBack);
            // The string handed out belongs to the caller, so it is freed in each round.
            SysFreeString(value);
        }
    });
}

// The cases run in order on one group, and each starts from the selection the last one left.
// Choosing "low" after "mid" shows that the old item is let go, and "nosuch" after "low" shows
// that an unknown id clears the selection instead of keeping it. The empty id then leaves nothing
// selected.
TEST_F(UiTreeTest, ARadioGroupHasAtMostOneSelectedItem) {
    struct Case {
        const wchar_t* select;
        const wchar_t* selected;
    } cases[] = {{L"mid", L"mid"}, {L"low", L"low"}, {L"nosuch", L""}, {L"", L""}};
    UiDriver::OnMain([&] {
        CComPtr<IRDElement> page = Build(L"NEXxtml:NEX.xml|PageSetting");
        CComPtr<IRDRadioGroup> group;
        ASSERT_EQ(page->FindChild(L"RadioQuality", IID_OF(IRDRadioGroup), group.ppv()), S_OK);
        for (const Case& c : cases) {
            group->SelectItem(c.select);
            BSTR id = nullptr;
            group->GetSelectedId(&id);
            // No selection may come back as a null or an empty string; both count as the same
            // here.
            EXPECT_STREQ(id ? id : L"", c.selected);
            SysFreeString(id);
        }
        page->Destroy();
    });
}

// Checks the number table from both sides: first that a number leads to the expected name, then
// that calling by number has the effect of the named operation. The same number space is split by
// object, so a number means something just together with its OpObject.
TEST_F(UiTreeTest, NumberedOperationsReachTheirNamedOnes) {
    struct Case {
        OpObject object;
        uint32_t number;
        const char* name;
    } cases[] = {
        {OpObject::kElement, 82, "SetHidden"}, {OpObject::kElement, 226, "SetText"},
        {OpObject::kFrame, 46, "ShowWindow"},  {OpObject::kFrame, 275, "SetCaption"},
        {OpObject::kMenu, 293, "NewItem"},     {OpObject::kFill, 56, "SetColor"},
    };
    for (const Case& c : cases) EXPECT_STREQ(NumberedOpName(c.object, c.number), c.name);
    EXPECT_EQ(NumberedOpName(OpObject::kElement, 83), nullptr);
    UiDriver::OnMain([&] {
        CComPtr<IRDElement> text;
        Util::RD::CreateObject(IID_OF(IRDText), IID_OF(IRDElement), text.ppv());
        OpArgs args;
        // The value 1 switches hiding on, hence the check for an invisible element. The same
        // argument record is used again below, where SetText takes its text field.
        args.value = 1;
        EXPECT_EQ(CallNumberedOp(OpObject::kElement, 82, text, args), S_OK);
        EXPECT_FALSE(text->IsVisible());
        args.text = L"hello";
        EXPECT_EQ(CallNumberedOp(OpObject::kElement, 226, text, args), S_OK);
        BSTR shown = nullptr;
        text->GetText(&shown);
        EXPECT_STREQ(shown, L"hello");
        SysFreeString(shown);
        // An unknown number is refused with E_NOTIMPL, in line with the null name it gave above.
        EXPECT_EQ(CallNumberedOp(OpObject::kElement, 83, text, args), E_NOTIMPL);
        EXPECT_EQ(CallNumberedOp(OpObject::kFrame, 46, text, args), E_NOINTERFACE);  // a text is no frame
    });
}

}  // namespace
}  // namespace ui

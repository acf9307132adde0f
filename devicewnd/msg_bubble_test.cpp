// The bubbles of a conversation on their own: the frame's side and content by message, what a
// download's result does to the frame and its message, the text bubble's wrapping, and the tip
// line's time text and width.
#include "devicewnd/msg_bubble.h"

#include <gtest/gtest.h>

#include <string>

#include "devicewnd/device_message.h"
#include "devicewnd/msg_tip_bubble.h"
#include "devicewnd/testing/bubble_test_fixture.h"

namespace devicewnd {
namespace {

using testing::BubbleTest;
using ui::testing::UiDriver;
using testing::kDin;
// The test clock's day: 2026-01-01T00:00:00Z.
constexpr int64_t kToday = 1767225600;

// The side is not simply "flag set or not": flags 1 and 2 pick the right-hand frame, while 0 and 3
// pick the plain one. Content and menu are separate answers too, since audio has content but no
// menu. Type 999 still gets a frame, only an empty one without a menu.
TEST_F(BubbleTest, TheSideAndTheContentFollowTheMessage) {
    struct Case {
        uint32_t type, sendFlag;
        const wchar_t* frame;
        bool content, menu;
    };
    const Case cases[] = {
        {kMsgTypeText, 0, L"IDC_NEX_MSGBUBBLE", true, true},
        {kMsgTypeText, 1, L"IDC_NEX_MSGBUBBLE_RIGHT", true, true},
        {kMsgTypeText, 2, L"IDC_NEX_MSGBUBBLE_RIGHT", true, true},
        {kMsgTypeText, 3, L"IDC_NEX_MSGBUBBLE", true, true},
        {kMsgTypeStruct, 0, L"IDC_NEX_MSGBUBBLE", true, true},
        {kMsgTypeAudio, 0, L"IDC_NEX_MSGBUBBLE", true, false},
        {kMsgTypeFile, 1, L"IDC_NEX_MSGBUBBLE_RIGHT", true, true},
        {999, 0, L"IDC_NEX_MSGBUBBLE", false, false},
    };
    UiDriver::OnMain([&] {
        for (const Case& c : cases) {
            CComPtr<CNEXMsgBubble> bubble = Bubble(Msg(c.type, c.sendFlag, L"hi"));
            CMVBSTR name;
            bubble->GetElement()->GetName(&name);
            EXPECT_EQ(name.str(), c.frame) << c.type << "/" << c.sendFlag;
            EXPECT_EQ(bubble->HasContent(), c.content) << c.type;
            EXPECT_EQ(bubble->ShowMenu({1, 1}, false), c.menu) << c.type;
            // The id depends on neither type nor flag: MakeMsgId joins a time and a random number,
            // here 100 and 7 in every case.
            EXPECT_EQ(bubble->GetMsgId(), MakeMsgId(100, 7)) << c.type;
            bubble->Destroy();
        }
    });
}

// A missing "result" and a result of 0 are different answers. For media a missing one is a failure
// with the error icon, for a cover it changes nothing, and 0 stores the path under the cover's or
// the media's key, even when that path is empty.
TEST_F(BubbleTest, ADownloadResultStoresItsPathOrShowsTheErrorIcon) {
    struct Case {
        const char* name;
        bool hasResult;
        uint32_t result;
        const wchar_t* path;
        bool isCover;
        const wchar_t* storedCover;
        const wchar_t* storedMedia;
        bool errorIcon;
    };
    const Case cases[] = {
        {"media without result fails", false, 0, L"/x", false, L"<none>", L"<none>", true},
        {"cover without result changes nothing", false, 0, L"/x", true, L"<none>", L"<none>", false},
        {"empty path is stored", true, 0, L"", false, L"<none>", L"", false},
        {"cover path", true, 0, L"/c.jpg", true, L"/c.jpg", L"<none>", false},
        {"media path", true, 0, L"/m.jpg", false, L"<none>", L"/m.jpg", false},
        {"result 1 fails", true, 1, L"/m.jpg", false, L"<none>", L"<none>", true},
    };
    UiDriver::OnMain([&] {
        for (const Case& c : cases) {
            // The test keeps its own reference to the record, because the path is looked up in the
            // message and not in the bubble: OnOperateResult has to write into this same record.
            CComPtr<IMVData> msg = Msg(kMsgTypeStruct, 0);
            CComPtr<CNEXMsgBubble> bubble = Bubble(msg);
            CComPtr<IMVData> result;
            Util::Data::CreateMVData(&result);
            if (c.hasResult) result->SetDWord("result", c.result);
            result->SetStr("filepath", c.path);
            bubble->OnOperateResult(result, c.isCover);
            // Has tells an untouched key from a stored empty string; reading the text alone would
            // make the "empty path is stored" row look the same as the rows that store nothing.
            const auto stored = [&](const char* key) {
                return msg->Has(key) ? Util::Data::GetMVDataStr(msg, key).str() : std::wstring(L"<none>");
            };
            EXPECT_EQ(stored(kKeyCoverFilePath), c.storedCover) << c.name;
            EXPECT_EQ(stored(kKeyMediaFilePath), c.storedMedia) << c.name;
            EXPECT_EQ(Attribute(bubble->GetElement(), L"ErrorIcon", L"visible") == L"1", c.errorIcon) << c.name;
            bubble->Destroy();
        }
    });
}

// The bound is the given width less 50: 550 at the start, then 400 - 50 = 350 after the size
// event. The text is 200 letters without a break, long enough to fill either bound.
TEST_F(BubbleTest, TheTextWrapsFiftyPixelsInsideTheWidthTheBubbleGives) {
    UiDriver::OnMain([&] {
        CComPtr<CNEXMsgBubble> bubble = Bubble(Msg(kMsgTypeText, 0, std::wstring(200, L'x').c_str()));
        EXPECT_EQ(Attribute(bubble->GetElement(), L"Text", L"maxwidth"), L"550");
        // A menu shown first replaces only the menu's handlers, not the bubble's own.
        ASSERT_TRUE(bubble->ShowMenu({1, 1}, false));
        CComPtr<IElementEventSource> events;
        bubble->GetElement()->QueryInterface(IID_OF(IElementEventSource), events.ppv());
        CComPtr<IMVData> size;
        Util::Data::CreateMVData(&size);
        size->SetInt("cx", 400);
        size->SetInt("cy", 80);
        // The event is raised by hand with a cx of 400, so the handler is tested without resizing
        // a window. The cy of 80 plays no part in the checks.
        events->RaiseEvent(1101, size);
        EXPECT_EQ(Attribute(bubble->GetElement(), L"Text", L"maxwidth"), L"350");
        RDRect text{}, frame{};
        CComPtr<IRDElement> part;
        bubble->GetElement()->FindChild(L"Text", IID_OF(IRDElement), part.ppv());
        part->GetRect(&text);
        bubble->GetElement()->GetRect(&frame);
        EXPECT_EQ(text.cx, 350);
        // 350 + 20 + 35 = 405: the frame shrinks with the text and does not keep the width it was
        // offered.
        EXPECT_EQ(frame.cx, 350 + 20 + 35);  // the background's insets and the head's room
        bubble->Destroy();

        // An empty text gives the laid-out size of an empty text.
        CComPtr<CNEXMsgBubble> empty = Bubble(Msg(kMsgTypeText, 0, L""));
        // The pointer still holds the first bubble's text element and is emptied before it
        // receives the second one's.
        part.Release();
        empty->GetElement()->FindChild(L"Text", IID_OF(IRDElement), part.ppv());
        // -1 is no real size, so a Measure that wrote nothing could not pass the comparison below.
        int32_t cx = -1, cy = -1;
        part->Measure(&cx, &cy);
        part->GetRect(&text);
        EXPECT_EQ(text.cx, cx);
        EXPECT_EQ(text.cy, cy);
        empty->Destroy();
    });
}

// The calendar decides, not the distance. Day 72 after January 1 is March 14 (31 + 28 + 13), in
// the same year, so only the year is dropped; one second before midnight already lies in the
// previous year and needs the full date.
TEST_F(BubbleTest, TheTipShowsTheTimeAsShortAsTheDayAllows) {
    struct Case {
        int64_t seconds;
        const wchar_t* text;
    };
    const Case cases[] = {
        {kToday + 9 * 3600 + 5 * 60 + 7, L"09:05:07"},
        {kToday + 72 * 86400 + 9 * 3600 + 5 * 60 + 7, L"03-14 09:05:07"},
        {kToday - 1, L"2025-12-31 23:59:59"},
    };
    for (const Case& c : cases) EXPECT_EQ(CNEXTipBubble::FormatTime(c.seconds), c.text) << c.seconds;
}

// Type 0 has its seconds formatted: kToday + 3600 reads 01:00:00. Type 1 leaves the element's text
// as it was, here empty, though cInfoText is filled. Both types get the width bound 300 - 50 =
// 250.
TEST_F(BubbleTest, TheTipFollowsItsParentsWidthAndKeepsItsTextForOtherTypes) {
    UiDriver::OnMain([&] {
        // The width is set before the tip exists, so Create itself has to read it from the parent.
        parent->SetRect({0, 0, 300, 28});
        for (int32_t type : {0, 1}) {
            CComPtr<IMVData> record, info;
            Util::Data::CreateMVData(&record);
            Util::Data::CreateMVData(&info);
            info->SetInt("nInfoType", type);
            info->SetStr("cInfoText", std::to_wstring(kToday + 3600).c_str());
            record->SetData("pInfoData", info);
            CComPtr<CNEXTipBubble> tip(new CNEXTipBubble);
            ASSERT_EQ(tip->Create(parent, record), S_OK);
            CComPtr<IRDElement> text;
            CMVBSTR shown;
            tip->GetElement()->FindChild(L"ERRORINFO", IID_OF(IRDElement), text.ppv());
            text->GetText(&shown);
            EXPECT_EQ(shown.str(), type == 0 ? L"01:00:00" : L"");
            EXPECT_EQ(Attribute(tip->GetElement(), L"ERRORINFO", L"maxwidth"), L"250");
            tip->Destroy();
        }
    });
}

}  // namespace
}  // namespace devicewnd

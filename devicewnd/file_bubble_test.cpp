// The file bubble on its own: the size text, the status line and bar by status, the elided name,
// and the resend of a failed print job through the printer task manager.
#include "devicewnd/file_bubble.h"

#include <gtest/gtest.h>

#include <vector>

#include "devicewnd/print_task.h"
#include "devicewnd/testing/bubble_test_fixture.h"
#include "platform/com/host_object.h"

namespace devicewnd {
namespace {

using testing::BubbleTest;
using ui::testing::UiDriver;

// Stands in for the printer task manager and keeps each resend request as a (din, session id) pair
// in call order, so a test can check both the values and how many requests came.
class RecordingPrinterTasks final : public com::HostObject<INEXPrinterTaskMgr> {
public:
    HRESULT AddPrintTask(uint64_t, PrintTask*) override { return S_OK; }
    HRESULT ResendPrintTask(uint64_t din, uint64_t sessionId) override {
        resent.push_back({din, sessionId});
        return S_OK;
    }
    HRESULT InitForDin(uint64_t) override { return S_OK; }
    std::vector<std::pair<uint64_t, uint64_t>> resent;
};

class FileBubbleTest : public BubbleTest {
protected:
    // Builds a file message whose size and session id are fixed: 1536 bytes is why the tests
    // expect "(1.50KB)", and 4242 is the session a resend must carry. Name, status, progress and
    // datatype vary by test.
    static CComPtr<IMVData> File(const wchar_t* name, int32_t status, int32_t progress, uint32_t datatype = 1) {
        CComPtr<IMVData> msg = BubbleTest::Msg(kMsgTypeFile, 1);
        msg->SetStr(kKeyFileName, name);
        msg->SetStr(kKeyFilePath, L"/print/a.pdf");
        msg->SetUInt64(kKeyFileSize, 1536);
        msg->SetInt(kKeyStatus, status);
        msg->SetInt(kKeyProgress, progress);
        msg->SetDWord(kKeyDatatype, datatype);
        msg->SetUInt64(kKeySessionID, 4242);
        return msg;
    }
};

// The table sits on the unit borders: 1023 is the last size shown in bytes and 1024 the first in
// KB. The largest 64-bit value rounds to 2^64 as a double, and 2^64 / 2^40 = 16777216.
TEST_F(FileBubbleTest, SizesCountInBinaryUnitsWithTwoDecimals) {
    const struct {
        uint64_t size;
        const wchar_t* text;
    } cases[] = {{0, L"0KB"},
                 {1023, L"1023B"},
                 {1024, L"1.00KB"},
                 {1536, L"1.50KB"},
                 {uint64_t{1} << 20, L"1.00MB"},
                 {uint64_t{1} << 30, L"1.00GB"},
                 {uint64_t{1} << 40, L"1.00TB"},
                 {~uint64_t{0}, L"16777216.00TB"}};
    for (const auto& c : cases) EXPECT_EQ(CNEXFileBubble::FormatFileSize(c.size, false), c.text) << c.size;
}

// Statuses 2 and 3 get the same progress of 40 and the same line, but only 3 shows the bar and
// keeps the value; for the others the bar's value is 0. Statuses 4, -1 and 30 cover the empty
// line.
TEST_F(FileBubbleTest, TheStatusGivesTheLineTheBarAndTheErrorIcon) {
    const struct {
        int32_t status, progress;
        const wchar_t* line;
        bool bar;
        const wchar_t* value;
        bool error;
    } cases[] = {
        {3, 40, L"Sending...", true, L"40", false},  {2, 40, L"Sending...", false, L"0", false},
        {4, 40, L"", false, L"0", false},            {5, 0, L"Sent", false, L"0", false},
        {6, 0, L"Sending failed", false, L"0", true}, {11, 0, L"Printing failed", false, L"0", true},
        {27, 0, L"Printing...", false, L"0", false}, {28, 0, L"Printed", false, L"0", false},
        {29, 0, L"Print result unknown", false, L"0", true}, {-1, 0, L"", false, L"0", false},
        {30, 0, L"", false, L"0", false},
    };
    // Bubbles belong to the main thread, so they are built, read and destroyed inside this one
    // task.
    UiDriver::OnMain([&] {
        for (const auto& c : cases) {
            CComPtr<CNEXMsgBubble> bubble = Bubble(File(L"a.pdf", c.status, c.progress));
            IRDElement* root = bubble->GetElement();
            EXPECT_EQ(Attribute(root, L"FileTransStatus", L"text"), c.line) << c.status;
            EXPECT_EQ(Attribute(root, L"transferProgress", L"visible") == L"1", c.bar) << c.status;
            EXPECT_EQ(Attribute(root, L"transferProgress", L"progress"), c.value) << c.status;
            EXPECT_EQ(Attribute(root, L"ErrorIcon", L"visible") == L"1", c.error) << c.status;
            EXPECT_EQ(Attribute(root, L"FileSize", L"text"), L"(1.50KB)") << c.status;
            // A later status goes the same way.
            bubble->UpdateStatus(3, 70);
            EXPECT_EQ(Attribute(root, L"transferProgress", L"progress"), L"70") << c.status;
            // Matters most for cases 6, 11 and 29, which began with the icon shown: a later status
            // must also take it away.
            EXPECT_EQ(Attribute(root, L"ErrorIcon", L"visible") == L"1", false) << c.status;
            bubble->Destroy();
        }
    });
}

TEST_F(FileBubbleTest, ALongNameIsElidedTo165PixelsAndKeepsItsExtension) {
    // 34 letters and the six of "ab.pdf" make 40 characters; the kept tail of six is exactly that
    // ending.
    const std::wstring name = std::wstring(34, L'n') + L"ab.pdf";
    UiDriver::OnMain([&] {
        CComPtr<CNEXMsgBubble> bubble = Bubble(File(name.c_str(), 5, 0));
        IRDElement* root = bubble->GetElement();
        EXPECT_EQ(Attribute(root, L"FileName", L"maxwidth"), L"165");
        EXPECT_EQ(Attribute(root, L"FileName", L"ellipsis"), L"6");
        // The tooltip carries the full name, since the label itself no longer shows it.
        EXPECT_EQ(Attribute(root, L"FileName", L"tooltip"), name);
        CComPtr<IRDElement> label, size;
        root->FindChild(L"FileName", IID_OF(IRDElement), label.ppv());
        root->FindChild(L"FileSize", IID_OF(IRDElement), size.ppv());
        RDRect l{}, s{};
        label->GetRect(&l);
        size->GetRect(&s);
        // An upper bound rather than an exact width, because the elided text may end up narrower
        // than the limit.
        EXPECT_LE(l.cx, 165);
        // The size label must follow the elided width, 10 pixels after the name's right edge, not
        // the width first measured.
        EXPECT_EQ(s.x, l.x + l.cx + 10);
        EXPECT_EQ(s.y, 0);
        bubble->Destroy();
    });
}

TEST_F(FileBubbleTest, TheErrorIconOfAFailedPrintJobResendsItAndOfOtherFilesDoesNothing) {
    CComPtr<RecordingPrinterTasks> printers(new RecordingPrinterTasks);
    // Registered before any bubble exists; the bubble looks the service up only when its icon is
    // clicked.
    context->RegisterService(INEXPrinterTaskMgr::kIid, printers.get());
    UiDriver::OnMain([&] {
        // Both messages have the failed status 6, so both show the icon and differ only in
        // datatype.
        for (uint32_t datatype : {1u, 2u}) {
            CComPtr<CNEXMsgBubble> bubble = Bubble(File(L"a.pdf", 6, 0, datatype));
            CComPtr<IRDElement> icon;
            CComPtr<IElementEventSource> events;
            bubble->GetElement()->FindChild(L"ErrorIcon", IID_OF(IRDElement), icon.ppv());
            // A missing icon must stop the test here, or the final comparison would fail without
            // showing why.
            ASSERT_TRUE(icon);
            icon->QueryInterface(IID_OF(IElementEventSource), events.ppv());
            ASSERT_TRUE(events);
            events->RaiseEvent(4099, nullptr);
            bubble->Destroy();
        }
    });
    // Exactly one pair proves two things: datatype 1 was sent again with the peer's din and the
    // message's session, and datatype 2 sent nothing.
    EXPECT_EQ(printers->resent, (std::vector<std::pair<uint64_t, uint64_t>>{{testing::kDin, 4242}}));
}

}  // namespace
}  // namespace devicewnd

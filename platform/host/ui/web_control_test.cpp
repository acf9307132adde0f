#include "platform/host/ui/web_control.h"

#include <gtest/gtest.h>

#include "platform/base/log.h"
#include "platform/host/ui/element_dump.h"
#include "platform/host/ui/numbered_ops.h"
#include "platform/host/ui/rd_api.h"
#include "platform/host/ui/testing/fake_web_control.h"
#include "platform/host/ui/testing/ui_test_fixture.h"

namespace ui {
namespace {

using testing::FakeWebControl;
using testing::PageCall;
using testing::UiDriver;

// Records every event of the element with the bag's dump; a before-navigate handler may cancel.
class Recorder : public IElementEventSink {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OnEvent(uint32_t eventId, IRDElement*, IMVData* record) override {
        if (eventId == kWebBeforeNavigate && cancel) record->SetBool("bCancel", true);
        events.push_back(std::to_string(eventId) + " " + record->Dump());
        return S_OK;
    }
    HRESULT OnNamedEvent(const wchar_t*, IRDElement*, IMVData*) override { return S_OK; }
    bool cancel = false;
    std::vector<std::string> events;
};

class WebControlTest : public ui::testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        UiDriver::OnMain([&] {
            FakeWebControl::Install();
            Util::RD::CreateObject(IID_OF(IRDWebControl), IID_OF(IRDElement), m_element.ppv());
            m_element->QueryInterface(IID_OF(IRDWebControl), m_control.ppv());
            CComPtr<IElementEventSource> source;
            m_element->QueryInterface(IID_OF(IElementEventSource), source.ppv());
            for (uint32_t id : {kWebBeforeNavigate, kWebNavigateComplete, kWebLoadFailed, kWebUnused}) {
                ASSERT_EQ(source->Subscribe(id, &m_recorder), S_OK);
            }
        });
    }
    void TearDown() override {
        UiDriver::OnMain([&] {
            m_element->Destroy();
            m_control.Release();
            m_element.Release();
            SetWebViewFactory(nullptr);
        });
        UiTest::TearDown();
    }
    CComPtr<IRDElement> m_element;
    CComPtr<IRDWebControl> m_control;
    Recorder m_recorder;
};

TEST_F(WebControlTest, EventsCarryTheirBagsAndTheHandlerCancels) {
    UiDriver::OnMain([&] {
        ASSERT_EQ(m_control->Navigate(L"http://127.0.0.1:8080/page"), S_OK);
        FakeWebControl* fake = FakeWebControl::Last();
        ASSERT_NE(fake, nullptr);
        EXPECT_EQ(fake->Navigations(), std::vector<std::wstring>{L"http://127.0.0.1:8080/page"});
        EXPECT_FALSE(fake->RaiseBeforeNavigate(L"http://a/", L"http://127.0.0.1:8080"));
        m_recorder.cancel = true;
        EXPECT_TRUE(fake->RaiseBeforeNavigate(L"http://b/", L""));
        fake->RaiseNavigateComplete(L"http://a/", 404);
        EXPECT_EQ(m_recorder.events.size(), 3u);
        EXPECT_NE(m_recorder.events[0].find("66537"), std::string::npos);
        for (const char* key : {"URL", "strOrigin", "bCancel"}) EXPECT_NE(m_recorder.events[0].find(key), std::string::npos) << key;
        EXPECT_NE(m_recorder.events[0].find("http://127.0.0.1:8080"), std::string::npos);
        EXPECT_NE(m_recorder.events[2].find("StatusCode"), std::string::npos);
        EXPECT_NE(m_recorder.events[2].find("404"), std::string::npos);
    });
}

TEST_F(WebControlTest, ALoadFailureRaisesOnceAndShowsTheErrorPageWithItsTextEscaped) {
    UiDriver::OnMain([&] {
        m_control->SetErrorImage(L"res:404.png");
        m_control->SetErrorText(L"<script>alert('x')</script> & \"more\"");
        m_control->Navigate(L"http://127.0.0.1:9/");
        FakeWebControl* fake = FakeWebControl::Last();
        fake->RaiseLoadFailed(L"http://127.0.0.1:9/");
        ASSERT_EQ(m_recorder.events.size(), 1u);
        EXPECT_EQ(m_recorder.events[0].rfind("66541", 0), 0u);
        const std::string& page = fake->ErrorPage();
        EXPECT_NE(page.find("<img src=\"res:404.png\">"), std::string::npos) << page;
        EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;more&quot;"), std::string::npos) << page;
        EXPECT_EQ(page.find("<script>"), std::string::npos);
    });
}

TEST_F(WebControlTest, PageFunctionsAreCalledByPlainNamesOnly) {
    struct Case {
        const wchar_t* name;
        bool called;
    } cases[] = {
        {L"onFunctionCallback", true}, {L"app.cb_2", true},   {L"$x.y$", true},
        {L"alert(1)", false},          {L"a..b", false},      {L"a.", false},
        {L".a", false},                {L"", false},          {L"1a", false},
        {L"a b", false},               {L"a;alert(1)", false}, {L"a['b']", false},
        {L"caf\u00E9", false},
    };
    UiDriver::OnMain([&] {
        m_control->Navigate(L"http://127.0.0.1:8080/page");
        FakeWebControl* fake = FakeWebControl::Last();
        CMVBSTR arg(L"\");alert(1);//");
        BSTR args[] = {arg};
        for (const Case& c : cases) {
            vx::LogCapture log;
            const size_t before = fake->Calls().size();
            EXPECT_EQ(m_control->CallPageFunction(c.name, 1, args) == S_OK, c.called) << ::testing::PrintToString(std::wstring(c.name));
            EXPECT_EQ(fake->Calls().size(), before + (c.called ? 1 : 0));
            EXPECT_EQ(log.Contains("refused"), !c.called);
        }
        EXPECT_EQ(fake->Calls()[0], (PageCall{L"onFunctionCallback", {L"\");alert(1);//"}}));
    });
}

TEST_F(WebControlTest, TheNumberedOptionsAreRecordedInTheDumpAndHideShows) {
    UiDriver::OnMain([&] {
        for (uint32_t number : {248u, 249u, 242u}) {
            OpArgs args;
            args.value = 1;
            EXPECT_EQ(CallNumberedOp(OpObject::kWebControl, number, m_control, args), S_OK);
            EXPECT_STREQ(NumberedOpName(OpObject::kWebControl, number), "SetOption");
        }
        m_control->Navigate(L"http://127.0.0.1:8080/page");
        m_control->SetHidden(true);
        const std::string dump = DumpElement(m_element);
        EXPECT_NE(dump.find("webcontrol \"\" hidden"), std::string::npos) << dump;
        EXPECT_NE(dump.find("url=\"http://127.0.0.1:8080/page\" option242=1 option248=1 option249=1"), std::string::npos) << dump;
        m_control->SetHidden(false);
        EXPECT_TRUE(m_element->IsVisible());
    });
}

}  // namespace
}  // namespace ui

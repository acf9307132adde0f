/*
 * Subscribes two recording sinks to one context and checks that both raises reach them in
 * subscription order, and that clearing the context leaves nobody to tell.
 */
#include "platform/host/printer_events.h"

#include <gtest/gtest.h>

#include "platform/com/host_object.h"
#include "platform/host/host_context.h"

namespace {

class Heard final : public com::HostObject<INEXPrinterEvent> {
public:
    explicit Heard(std::vector<std::string>& lines, std::string name) : m_lines(lines), m_name(std::move(name)) {}
    HRESULT OnCheckCmdFromMobile(uint64_t din) override { return Add("mobile " + std::to_string(din)); }
    HRESULT OnFinshFindPrintTask(std::vector<CMVStringW> list) override { return Add("found " + std::to_string(list.size())); }
    HRESULT OnCheckCmdFromPC() override { return Add("pc"); }

private:
    HRESULT Add(const std::string& line) {
        m_lines.push_back(m_name + " " + line);
        return S_OK;
    }
    // Both sinks write to the same vector, so its order is the order of the calls across them; it
    // belongs to the test and must outlive the calls.
    std::vector<std::string>& m_lines;
    const std::string m_name;
};

TEST(PrinterEventsTest, TheHostTellsEverySubscriberInOrderAndTheDeviceIdWhole) {
    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
    std::vector<std::string> lines;
    CComPtr<Heard> first(new Heard(lines, "a")), second(new Heard(lines, "b"));
    ASSERT_EQ(context->SubscribeHostEvent(INEXPrinterEvent::kIid, GUID_NULL, nullptr, first.get()), S_OK);
    ASSERT_EQ(context->SubscribeHostEvent(INEXPrinterEvent::kIid, GUID_NULL, nullptr, second.get()), S_OK);
    EXPECT_EQ(host::RaisePrinterCmdFromPC(*context), 2u);
    // 0x100000002 is 2^32 + 2, or 4294967298; an id cut to 32 bits would be heard as 2.
    EXPECT_EQ(host::RaisePrinterCmdFromMobile(*context, 0x100000002ULL), 2u);
    EXPECT_EQ(lines, (std::vector<std::string>{"a pc", "b pc", "a mobile 4294967298", "b mobile 4294967298"}));
    context->Clear();
    EXPECT_EQ(host::RaisePrinterCmdFromPC(*context), 0u);
}

}  // namespace

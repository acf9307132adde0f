/*
 * Adds one sink twice and removes it once, mixing the registration object with direct calls to the
 * context. After each step the context's own list of sinks is the witness, so the test sees the
 * shared registry and not just return codes.
 */
#include "platform/host/av_device_event_registration.h"

#include <gtest/gtest.h>

#include "platform/host/host_context.h"

namespace host {
namespace {

class DeviceSink final : public com::HostObject<IAVDeviceEvents> {
public:
    HRESULT OnAVDeviceEvent(uint32_t, uint32_t, uint32_t) override { return S_OK; }
    HRESULT OnAVDeviceDefaultEvent(uint32_t, uint32_t) override { return S_OK; }
};

// The registration and the context's subscription are two roads to one registry.
TEST(AVDeviceEventRegistrationTest, ASinkIsHeldOnceAndAnyRoadRemovesIt) {
    enum class Road { kRegistration, kContext };
    struct Case {
        Road in1, in2, out;
    };
    // The first two cases mix the roads in either order; the third adds twice by the same road and
    // removes by the other.
    const Case cases[] = {
        {Road::kRegistration, Road::kContext, Road::kRegistration},
        {Road::kContext, Road::kRegistration, Road::kRegistration},
        {Road::kRegistration, Road::kRegistration, Road::kContext},
    };
    const CComPtr<HostContext> context = HostContext::Create(L"NEX");
    const CComPtr<AVDeviceEventRegistration> registration(new AVDeviceEventRegistration(context));
    EXPECT_EQ(registration->AddSink(nullptr), E_INVALIDARG);
    EXPECT_EQ(registration->RemoveSink(nullptr), E_INVALIDARG);
    for (const Case& c : cases) {
        // Each case has a sink of its own, and both roads are given the same IUnknown pointer.
        const CComPtr<IUnknown> sink(static_cast<IAVDeviceEvents*>(new DeviceSink));
        for (Road in : {c.in1, c.in2}) {
            if (in == Road::kRegistration) EXPECT_EQ(registration->AddSink(sink), S_OK);
            if (in == Road::kContext)
                context->SubscribeHostEvent(IAVDeviceEvents::kIid, GUID_NULL, nullptr, sink);
        }
        // Two adds must leave one entry, or an event would reach the sink twice.
        EXPECT_EQ(context->CollectSinks(IAVDeviceEvents::kIid, GUID_NULL, nullptr, nullptr).size(), 1u);
        if (c.out == Road::kRegistration) EXPECT_EQ(registration->RemoveSink(sink), S_OK);
        if (c.out == Road::kContext)
            EXPECT_EQ(context->UnsubscribeHostEvent(IAVDeviceEvents::kIid, sink), S_OK);
        EXPECT_TRUE(context->CollectSinks(IAVDeviceEvents::kIid, GUID_NULL, nullptr, nullptr).empty());
        // The sink is already gone, so a second removal answers S_FALSE and not an error.
        EXPECT_EQ(registration->RemoveSink(sink), S_FALSE);
    }
    context->Clear();
}

}  // namespace
}  // namespace host

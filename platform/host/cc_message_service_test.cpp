/*
 * Sends one bag through a service whose link is a lambda that records each request, then takes the
 * recorded bytes apart again. The lambda runs on the link task while the test waits on its own
 * thread, so the mutex and condition variable guard the shared list.
 */
#include "platform/host/cc_message_service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

TEST(CCMessageServiceTest, ABagGoesOverTheLinkAfterItsDeviceId) {
    // These three are declared before the service and so outlive it; the link lambda holds
    // references to them.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> sent;
    auto service = host::CCMessageService::Create(
        [&](const std::string& cmd, const std::vector<uint8_t>& bytes) -> std::optional<std::vector<uint8_t>> {
            std::lock_guard lock(mutex);
            sent.emplace_back(cmd, bytes);
            arrived.notify_all();
            return std::vector<uint8_t>{};
        });
    CComPtr<IMVData> bag;
    ASSERT_EQ(Util::Data::CreateMVData(&bag), S_OK);
    bag->SetStr("str_service", L"printer");
    EXPECT_EQ(service->SendCCMsg(0, bag, 0), E_INVALIDARG);
    EXPECT_EQ(service->SendCCMsg(0x0102030405060708ULL, nullptr, 0), E_INVALIDARG);
    ASSERT_EQ(service->SendCCMsg(0x0102030405060708ULL, bag, 0), S_OK);
    {
        // A bound on the link task's turn, not a protocol time.
        std::unique_lock lock(mutex);
        // The predicate covers a request that arrived before the wait began, as its notification
        // would otherwise be missed.
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !sent.empty(); });
    }
    service->Shutdown();
    EXPECT_EQ(service->SendCCMsg(0x0102030405060708ULL, bag, 0), E_FAIL);

    std::lock_guard lock(mutex);
    // Exactly one entry shows that the two invalid sends and the one after Shutdown never reached
    // the link.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, host::kCCMessageLinkCmd);
    const std::vector<uint8_t>& bytes = sent[0].second;
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    CComPtr<IMVData> back;
    ASSERT_EQ(Util::Data::CreateMVData(&back), S_OK);
    ASSERT_EQ(back->Deserialize(bytes.data() + 8, bytes.size() - 8), S_OK);
    EXPECT_EQ(Util::Data::GetMVDataStr(back, "str_service").str(), L"printer");
}

}  // namespace

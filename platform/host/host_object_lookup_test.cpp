#include "platform/host/host_object_lookup.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

CComPtr<IHostConversation> NewConversation(host::ObjectLookup& lookup) {
    CComPtr<IUnknown> object;
    CComPtr<IHostConversation> conversation;
    EXPECT_EQ(lookup.FindOrCreate(L"device", L"msg", L"9100000004", &object), S_OK);
    if (object) object.QueryInterface(conversation);
    return conversation;
}

CComPtr<IMVData> Notice(uint32_t n) {
    CComPtr<IMVData> notice;
    Util::Data::CreateMVData(&notice);
    notice->SetDWord("n", n);
    return notice;
}

// What the pending list gives for each index: the notice's number, or the HRESULT of a refusal.
std::vector<int64_t> Read(IHostConversation& conversation, uint32_t from, uint32_t to) {
    CComPtr<IHostPendingList> list;
    EXPECT_EQ(conversation.GetPendingList(&list), S_OK);
    std::vector<int64_t> read;
    for (uint32_t i = from; list && i < to; ++i) {
        CComPtr<IHostPendingEntry> entry;
        CComPtr<IMVData> notice;
        const HRESULT hr = list->GetEntry(i, &entry);
        uint32_t n = 0;
        if (SUCCEEDED(hr) && SUCCEEDED(entry->GetNotice(&notice))) notice->GetDWord("n", &n);
        read.push_back(SUCCEEDED(hr) ? int64_t{n} : int64_t{hr});
    }
    return read;
}

// A burst of notices counts in full while only the newest are held, so the conversation does not
// keep every message of the burst alive until it is read.
TEST(ObjectLookupTest, APendingListCountsEveryNoticeAndHoldsOnlyTheNewest) {
    CComPtr<host::ObjectLookup> lookup(new host::ObjectLookup);
    CComPtr<IHostConversation> conversation = NewConversation(*lookup);
    ASSERT_TRUE(conversation);
    const uint32_t total = host::kHeldPendingNotices + 5;
    CComPtr<IMVData> first = Notice(0);
    ASSERT_EQ(conversation->AppendNotice(first, nullptr, 1), S_OK);
    for (uint32_t n = 1; n < total; ++n) ASSERT_EQ(conversation->AppendNotice(Notice(n), nullptr, 1), S_OK);

    CComPtr<IHostPendingList> list;
    ASSERT_EQ(conversation->GetPendingList(&list), S_OK);
    uint32_t count = 0, unread = 0;
    EXPECT_EQ(list->GetCount(&count), S_OK);
    EXPECT_EQ(count, total);
    EXPECT_EQ(conversation->GetUnreadCount(&unread), S_OK);
    EXPECT_EQ(unread, total);
    EXPECT_EQ(Read(*conversation, 3, 7), (std::vector<int64_t>{E_FAIL, E_FAIL, 5, 6}));
    EXPECT_EQ(Read(*conversation, total - 2, total + 1), (std::vector<int64_t>{total - 2, total - 1, E_INVALIDARG}));
    first->AddRef();
    EXPECT_EQ(first->Release(), 1u);  // only this test holds the oldest notice now

    EXPECT_EQ(conversation->ClearUnread(), S_OK);
    list.Release();
    ASSERT_EQ(conversation->GetPendingList(&list), S_OK);
    EXPECT_EQ(list->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(conversation->AppendNotice(Notice(7), nullptr, 1), S_OK);
    EXPECT_EQ(Read(*conversation, 0, 1), std::vector<int64_t>{7});
}

}  // namespace

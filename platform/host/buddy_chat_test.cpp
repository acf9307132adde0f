/*
 * Runs the buddy chats against a real history in a temporary directory, with a fake sink standing
 * in for the plug-in's rich-media creation. The fixture connects the three: messages go in through
 * AddMessage, the history hands them back after Open, and Cards writes down what it was asked to
 * create. Calls into the chats that need the main loop go through UiDriver::OnMain, and Settle
 * runs further turns until the history's answer has come. The checks read the windows by element
 * path, such as "BuddyChat_10001/msg_100_5/text".
 */
#include "platform/host/buddy_chat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/testing/temp_dir.h"
#include "platform/com/host_object.h"
#include "platform/host/host_context.h"
#include "platform/host/message_history.h"
#include "platform/host/rich_media_events.h"
#include "platform/host/ui/rd_api.h"
#include "platform/host/ui/testing/ui_test_fixture.h"
#include "platform/host/xml_node.h"

namespace host {
namespace {

using ui::testing::UiDriver;

constexpr uint64_t kPeer = 10001;

// What the chat asked the plug-in for, as lines; it makes a one-element card for each ask.
class Cards final : public com::HostObject<IRichMediaCreateEvents> {
public:
    // Digs through the nested bags the way ShowRichMedia packs them: info, then the custom data,
    // then the XML bag with its node.
    HRESULT OnCreateRichMedia(IMVData* params, IRDElement* parent) override {
        CComPtr<IMVData> info, custom, xmlData;
        CComPtr<IMVXmlNode> node;
        CMVBSTR url;
        params->GetData("pInfoData", &info);
        info->GetData("pCustomData", &custom);
        custom->GetData("xmlData", &xmlData);
        // "none" in the line means that the node was missing or had no url, so a bag still holding
        // the plain text would be noticed.
        const bool hasNode = SUCCEEDED(xmlData->GetInterface("xmlInfo", IID_OF(IMVXmlNode), node.ppv())) && node &&
                             SUCCEEDED(node->GetAttribute(L"url", &url));
        asked.push_back("peer " + Str(params, "dwChatPeerUin") + " new " + Str(params, "bNewMsg") + " source " +
                        Str(params, "nSource") + " at " + Str(info, "dwTime") + "/" + Str(info, "dwRandom") +
                        " url " + (hasNode ? Util::Convert::Utf8FromWS(url.str()) : "none"));
        CComPtr<IRDElement> card;
        Util::RD::CreateObject(IID_OF(IRDContainer), IID_OF(IRDElement), card.ppv());
        card->SetName(L"card");
        // The height of 40 gives the message's container an extent, so that Layout moves the next
        // message down.
        card->SetRect({0, 0, 100, 40});
        parent->AppendChild(card);
        return S_OK;
    }
    static std::string Str(IMVData* bag, const char* key) {
        return Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(bag, key).str());
    }
    std::vector<std::string> asked;
};

class BuddyChatsTest : public ui::testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        history = MessageHistory::Open(dir.Path() + "/history.db");
        ASSERT_TRUE(history);
        SetMessageHistory(history.get());
        // Open finds the history as a host service. Without this it would still succeed, but show
        // no stored messages.
        context->RegisterService(IHistoryService::kIid, history.get());
        // Must come before a chat shows rich media, since sinks are collected at the moment a
        // message is shown.
        context->SubscribeHostEvent(IRichMediaCreateEvents::kIid, GUID_NULL, nullptr, cards.get());
        SetBuddyChats(&chats);
    }
    void TearDown() override {
        // Closing checks for the UI thread, so it happens here while the main loop still runs. The
        // destructor of `chats` then finds no windows.
        UiDriver::OnMain([&] { chats.CloseAll(); });
        // `chats` is a member of the fixture, and the global pointer must not outlive it.
        SetBuddyChats(nullptr);
        SetMessageHistory(nullptr);
        UiTest::TearDown();
    }
    // A message of the chat: text, or (with `xml`) a rich-media message keeping its XML as text.
    static void Message(uint32_t time, const wchar_t* text, const char* xml, CComPtr<IMsgPack>& pack,
                        CComPtr<IMVData>& data) {
        CComPtr<IMVData> line, xmlData;
        Util::Msg::CreateMsgPack(&pack);
        Util::Msg::SetMsgTime(pack, time);
        // The fixed random value is why the element names in the tests end in "_5".
        Util::Msg::SetMsgRand32(pack, 5);
        Util::Data::CreateMVData(&line);
        line->SetStr("strText", text);
        pack->AddElement(Util::Msg::kElementText, line);
        // The bag names no sender, so AddMessage takes the peer as the sender.
        Util::Data::CreateMVData(&data);
        if (xml) {
            Util::Data::CreateMVData(&xmlData);
            xmlData->SetStr("strXmlText", Util::Convert::Utf8ToWS(xml).c_str());
            data->SetData("xmlData", xmlData);
        }
    }
    // On the main loop already.
    void AddNow(uint32_t time, const wchar_t* text, const char* xml = nullptr) {
        CComPtr<IMsgPack> pack;
        CComPtr<IMVData> data;
        Message(time, text, xml, pack, data);
        ASSERT_EQ(chats.AddMessage(kPeer, pack, data), S_OK);
    }
    void Add(uint32_t time, const wchar_t* text, const char* xml = nullptr) {
        UiDriver::OnMain([&] { AddNow(time, text, xml); });
    }
    static void Settle() {
        // The history answers on a later turn of the main loop; the empty blocks give it turns to
        // do so.
        for (int i = 0; i < 3; ++i) UiDriver::OnMain([] {});
    }
    static std::wstring Text(const std::wstring& path) {
        // Keeps a missing element apart from one whose text is empty.
        std::wstring text = L"<none>";
        UiDriver::OnMain([&] {
            if (CComPtr<IRDElement> e = UiDriver::Find(path)) {
                CMVBSTR value;
                e->GetText(&value);
                text = value.str();
            }
        });
        return text;
    }
    static int32_t Top(const std::wstring& path) {
        // A missing element gives -1, which no laid-out message has, as their tops start at 0.
        RDRect rect{-1, -1, 0, 0};
        UiDriver::OnMain([&] {
            if (CComPtr<IRDElement> e = UiDriver::Find(path)) e->GetRect(&rect);
        });
        return rect.y;
    }

    // Members are destroyed in reverse order: the chats before the context they use, and the
    // history before the directory that holds its file.
    vx::testing::ScopedTempDir dir{"nex_buddy_chat"};
    CComPtr<MessageHistory> history;
    CComPtr<HostContext> context = HostContext::Create(L"NEX");
    CComPtr<Cards> cards{new Cards};
    BuddyChats chats{context.get()};
};

TEST_F(BuddyChatsTest, OpeningShowsTheStoredMessagesInOrderAndAsksForRichMedia) {
    // Added out of time order on purpose: the window has to show 100 above 200, whichever was
    // stored first.
    Add(200, L"second");
    Add(100, L"first");
    Add(300, L"[shared device]", "<msg url=\"din=7\"/>");
    EXPECT_TRUE(cards->asked.empty());  // nothing is shown while the chat is closed
    UiDriver::OnMain([&] { ASSERT_EQ(chats.Open(kPeer), S_OK); });
    Settle();
    EXPECT_EQ(Text(L"BuddyChat_10001/msg_100_5/text"), L"first");
    EXPECT_EQ(Text(L"BuddyChat_10001/msg_200_5/text"), L"second");
    EXPECT_LT(Top(L"BuddyChat_10001/msg_100_5"), Top(L"BuddyChat_10001/msg_200_5"));
    EXPECT_LT(Top(L"BuddyChat_10001/msg_200_5"), Top(L"BuddyChat_10001/msg_300_5"));
    // One ask, marked as not new because it came from the history. The url shows that the stored
    // text was parsed into a node again.
    EXPECT_EQ(cards->asked, std::vector<std::string>{"peer 10001 new 0 source 1 at 300/5 url din=7"});
    // A rich-media message gets the sink's card in place of a text element, even though its pack
    // has text.
    EXPECT_EQ(Text(L"BuddyChat_10001/msg_300_5/text"), L"<none>");

    // A message of the open chat shows at once, as new; one that does not read shows a line.
    Add(400, L"[shared device]", "<msg url=\"din=8\"/>");
    // Cut off in the middle of the tag, so it does not parse. The sink is not asked, which is why
    // the count below stays at 2.
    Add(500, L"[shared device]", "<msg");
    EXPECT_EQ(cards->asked.back(), "peer 10001 new 1 source 1 at 400/5 url din=8");
    EXPECT_EQ(cards->asked.size(), 2u);
    EXPECT_EQ(Text(L"BuddyChat_10001/msg_500_5/text"), L"[a message that cannot be shown]");
}

TEST_F(BuddyChatsTest, AChatReopenedBeforeItsHistoryAnswersShowsItsMessagesOnce) {
    Add(100, L"only");
    // One block, so no history answer can come in between. Two are then under way, and the first
    // belongs to the window that was closed.
    UiDriver::OnMain([&] {
        chats.Open(kPeer);
        chats.Close(kPeer);
        chats.Open(kPeer);
    });
    Settle();
    UiDriver::OnMain([&] {
        CComPtr<IRDElement> messages = UiDriver::Find(L"BuddyChat_10001/messages");
        ASSERT_TRUE(messages);
        // Two children would mean that the first answer was shown into the second window as well.
        EXPECT_EQ(messages->GetChildCount(), 1u);
    });
}

TEST_F(BuddyChatsTest, AMessageThatComesBeforeTheHistoryAnswersShowsBelowTheStoredOnes) {
    Add(100, L"stored");
    UiDriver::OnMain([&] {
        chats.Open(kPeer);
        // Shown at once in the still empty window. When the history answers, this container has to
        // be taken out and put back below the stored message.
        AddNow(200, L"new");
    });
    Settle();
    EXPECT_EQ(Text(L"BuddyChat_10001/msg_100_5/text"), L"stored");
    EXPECT_EQ(Text(L"BuddyChat_10001/msg_200_5/text"), L"new");
    EXPECT_LT(Top(L"BuddyChat_10001/msg_100_5"), Top(L"BuddyChat_10001/msg_200_5"));
}

TEST_F(BuddyChatsTest, TipsAreWrittenIntoOpenChatsOnly) {
    UiDriver::OnMain([&] {
        CComPtr<IMsgPack> pack;
        CComPtr<IMVData> data;
        Message(0, L"tip", nullptr, pack, data);
        EXPECT_FALSE(Util::ChatSession::IsChatSessionOpen(kPeer, 0));
        // Refused while the chat is closed, and leaves no trace: the list checked at the end holds
        // just the line from the later call.
        EXPECT_EQ(Util::ChatSession::WriteMsgInChatSession(kPeer, 0, pack, 0x206, data, 1), E_FAIL);
        chats.Open(kPeer);
        EXPECT_TRUE(Util::ChatSession::IsChatSessionOpen(kPeer, 0));
        // Another peer, to show that the answer depends on the account and not on some chat being
        // open.
        EXPECT_FALSE(Util::ChatSession::IsChatSessionOpen(kPeer + 1, 0));
        EXPECT_EQ(Util::ChatSession::WriteMsgInChatSession(kPeer, 0, pack, 0x206, data, 1), S_OK);
        chats.Close(kPeer);
        EXPECT_FALSE(Util::ChatSession::IsChatSessionOpen(kPeer, 0));
    });
    // Read after the chat was closed: the written lines outlive its window.
    EXPECT_EQ(chats.Written(), std::vector<std::wstring>{L"10001: tip"});

    CComPtr<IChatFrameType> frame;
    ASSERT_EQ(Util::ChatSession::CreateChatFrameType(kPeer, 0, &frame, nullptr), S_OK);
    EXPECT_EQ(frame->GetPeerUin(), kPeer);
    EXPECT_EQ(frame->GetChatKind(), 0);
    EXPECT_EQ(Util::ChatSession::CreateChatFrameType(0, 0, &frame, nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace host

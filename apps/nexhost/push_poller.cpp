#include "apps/nexhost/push_poller.h"

#include <thread>

#include "platform/host/proto_data_source.h"
#include "platform/host/sys_data_poll.h"
#include "platform/host/host_identity.h"
#include "platform/host/message_loop.h"
#include "sim/buddy_share.h"
#include "sim/host_push_poll.h"

namespace apps {

bool PushPoller::PollUntil(const std::function<bool()>& done,
                           std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        PollOnce(deadline);
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void PushPoller::PollOnce(std::chrono::steady_clock::time_point deadline) {
    sim::SimRequest poll;
    poll.strServiceCmd = sim::kPushPollCmd;
    const std::optional<CBIBuffer> answer = m_backend.Handle(poll, deadline);
    const auto pushes = answer ? sim::DecodePushPollAnswer(*answer) : std::nullopt;
    for (const auto& [seq, body] : pushes.value_or(std::vector<std::pair<uint16_t, CBIBuffer>>{})) {
        CComPtr<IMVData> head, bag;
        Util::Data::CreateMVData(&head);
        Util::Data::CreateMVData(&bag);
        head->SetWord("wMsgSeq", seq);
        bag->SetBuf("bufBody", body.GetBuffer(), static_cast<uint32_t>(body.GetSize()));
        host::RaiseSysProtoData(m_host.Context(), 0x211, 0x0D, head, bag);
    }
    sim::SimRequest sysData;
    sysData.strServiceCmd = host::kSysDataPollCmd;
    if (const std::optional<CBIBuffer> records = m_backend.Handle(sysData, deadline)) {
        if (const auto decoded = host::DecodeSysDataPollAnswer(records->GetBuffer(), records->GetSize()))
            host::RaiseSysDataRecords(m_host.Context(), *decoded);
    }
    // The account's buddy messages (device shares) go into its chats.
    sim::SimRequest buddy;
    buddy.strServiceCmd = sim::kBuddyPollCmd;
    const auto self = static_cast<uint32_t>(Util::Contact::GetSelfUin());
    for (int i = 3; i >= 0; --i) buddy.bufBody.Append(static_cast<uint8_t>(self >> (8 * i)));
    const std::optional<CBIBuffer> messages = m_backend.Handle(buddy, deadline);
    if (const auto decoded = messages ? sim::DecodeBuddyPollAnswer(*messages) : std::nullopt) {
        Util::Misc::RunOnMainLoop([&] {
            for (const sim::BuddyMessage& m : *decoded) m_host.Chats()->AddRichMediaMessage(m.sender, m.time, m.random, m.xml);
        });
    }
}

}  // namespace apps

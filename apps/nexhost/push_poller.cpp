/*
 * Carries queued pushes, system data and buddy messages from nexsim into the host, one round at a
 * time. PollUntil repeats PollOnce until its condition holds; a round fetches new pushes only when
 * m_waiting is empty, and HandOver moves a batch of them on. The shared flag m_handled is the flow
 * control between the two threads: HandOver clears it and the main loop sets it again.
 */
#include "apps/nexhost/push_poller.h"

#include <thread>

#include "platform/host/proto_data_source.h"
#include "platform/host/sys_data_poll.h"
#include "platform/host/host_identity.h"
#include "platform/host/message_loop.h"
#include "sim/buddy_share.h"
#include "sim/host_push_poll.h"

namespace apps {

PushPoller::PushPoller(sim::RemoteBackend& backend, host::HostServices& host)
    : PushPoller(
          [&backend](const sim::SimRequest& request, std::chrono::steady_clock::time_point deadline) {
              return backend.Handle(request, deadline);
          },
          host) {}

bool PushPoller::PollUntil(const std::function<bool()>& done,
                           std::chrono::steady_clock::time_point deadline) {
    // The condition is read after a round, so one round runs even when the deadline has already
    // passed.
    for (;;) {
        const bool busy = PollOnce(deadline);
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The main loop runs what was posted in order: once this has run, so have the pushes.
        if (!busy || !Util::Misc::RunOnMainLoop([] {})) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool PushPoller::PollOnce(std::chrono::steady_clock::time_point deadline) {
    // While the last batch is unhandled no push is fetched or handed over; the two requests below
    // still go out.
    if (m_handled->load()) {
        if (m_waiting.empty()) {
            sim::SimRequest poll;
            poll.strServiceCmd = sim::kPushPollCmd;
            const std::optional<CBIBuffer> answer = m_link(poll, deadline);
            if (auto pushes = answer ? sim::DecodePushPollAnswer(*answer) : std::nullopt)
                m_waiting.assign(std::make_move_iterator(pushes->begin()), std::make_move_iterator(pushes->end()));
        }
        HandOver();
    }
    sim::SimRequest sysData;
    sysData.strServiceCmd = host::kSysDataPollCmd;
    if (const std::optional<CBIBuffer> records = m_link(sysData, deadline)) {
        if (const auto decoded = host::DecodeSysDataPollAnswer(records->GetBuffer(), records->GetSize()))
            host::RaiseSysDataRecords(m_host.Context(), *decoded);
    }
    // The account's buddy messages (device shares) go into its chats.
    sim::SimRequest buddy;
    buddy.strServiceCmd = sim::kBuddyPollCmd;
    const auto self = static_cast<uint32_t>(Util::Contact::GetSelfUin());
    // Four bytes, the highest first: 0x01020304 goes out as 01 02 03 04.
    for (int i = 3; i >= 0; --i) buddy.bufBody.Append(static_cast<uint8_t>(self >> (8 * i)));
    const std::optional<CBIBuffer> messages = m_link(buddy, deadline);
    if (const auto decoded = messages ? sim::DecodeBuddyPollAnswer(*messages) : std::nullopt) {
        Util::Misc::RunOnMainLoop([&] {
            for (const sim::BuddyMessage& m : *decoded) m_host.Chats()->AddRichMediaMessage(m.sender, m.time, m.random, m.xml);
        });
    }
    return !m_handled->load() || !m_waiting.empty();
}

void PushPoller::HandOver() {
    if (m_waiting.empty()) return;
    // An answer of 150 pushes goes in batches of 64, 64 and 22.
    for (size_t i = 0; i < kPushesPerHandOver && !m_waiting.empty(); ++i) {
        // References into the front entry, so pop_front has to come last.
        const auto& [seq, body] = m_waiting.front();
        CComPtr<IMVData> head, bag;
        Util::Data::CreateMVData(&head);
        Util::Data::CreateMVData(&bag);
        head->SetWord("wMsgSeq", seq);
        bag->SetBuf("bufBody", body.GetBuffer(), static_cast<uint32_t>(body.GetSize()));
        host::RaiseSysProtoData(m_host.Context(), 0x211, 0x0D, head, bag);
        m_waiting.pop_front();
    }
    // Without a main loop the pushes went nowhere, and nothing is to be waited for.
    Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
    // Cleared before the post: the other way round the main loop could set the flag first, and
    // this store would then block every later push. The posted block holds its own reference to
    // the flag, so it may run after the poller is gone.
    m_handled->store(false);
    if (!loop || !loop->Post([handled = m_handled] { handled->store(true); })) m_handled->store(true);
}

}  // namespace apps

#include "apps/nexhost/push_poller.h"

#include <thread>

#include "platform/host/proto_data_source.h"
#include "platform/host/sys_data_poll.h"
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
}

}  // namespace apps

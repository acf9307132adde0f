// An application side of the lite transfer that ignores everything, for test doubles to override
// only what they record or answer.
#pragma once

#include "litetransfer/lite_transfer_api.h"

namespace LiteTransfer::testing {

class NullOperatorCallback : public IOperatorCallback {
public:
    void OnGetThumbFilePath(uint32_t, const Session*) override {}
    void OnGetSessionInfo(uint32_t, const ProgressItemList&) override {}
    void SendPbMsg(uint32_t, const MsgCSBody*) override {}
    void OnTaskReport(const TaskReportRecord*) override {}
    void OnFileControl(uint32_t, uint64_t, uint32_t) override {}
    void OnThreadAttached() override {}
    void OnThreadDetached() override {}
};

}  // namespace LiteTransfer::testing

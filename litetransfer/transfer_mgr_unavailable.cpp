// Until the transfer manager joins the tree, every request is refused with a log line, so a caller
// sees the failure instead of waiting for sessions that never start.
#include "litetransfer/transfer_mgr_api.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "litetransfer.TransferMgr";

class CUnavailableTransferMgr : public ITransferMgr {
public:
    bool CancelAll(uint32_t) override { return Refuse("CancelAll"); }
    bool SendGroup(const SessionRefs&, uint8_t, uint8_t) override { return Refuse("SendGroup"); }
    bool RecvGroup(const SessionRefs&, const LiteTransfer::LanEndpointArray&, const LiteTransfer::TextArray&,
                   uint8_t) override {
        return Refuse("RecvGroup");
    }
    bool CancelGroup(uint32_t, uint64_t, uint32_t, uint8_t) override { return Refuse("CancelGroup"); }
    bool PbMsgRecive(const LiteTransfer::MsgCSBody&) override { return Refuse("PbMsgRecive"); }

private:
    static bool Refuse(const char* what) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "%s refused: no transfer manager", what);
        return false;
    }
};

}  // namespace

ITransferMgr* CreateTransferMgr(CVXTaskBase*, CLiteOperateCallback*, CLiteListenerCallback*) {
    return new CUnavailableTransferMgr;
}

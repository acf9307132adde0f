/*
 * Builds the parts that the upload and download tasks have in common, from their arguments alone.
 */
#include "litetransfer/tasks/ftn_task_helpers.h"

#include "platform/base/md5.h"

namespace LiteTransfer {

bool IsOtherAccount(const CSession& session) { return session.header.u64DstId != session.header.u64SrcId; }

bool IsServerHashMode(const CSession& session) {
    return session.header.dwMode == 1 || IsOtherAccount(session);
}

std::string LogDigest(std::string_view value) {
    const auto digest =
        vx::Md5({reinterpret_cast<const uint8_t*>(value.data()), static_cast<size_t>(value.size())});
    // Four digest bytes become eight hex digits after the "#", enough to match log lines with each
    // other.
    return "#" + vx::ToHex(std::span<const uint8_t>(digest).first(4));
}

// Without a "?" find returns npos and substr keeps the whole text; "/x?k=1" becomes "/x".
std::string UrlWithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

// The caller fills the name, size, hashes and file index; the session's fields set here overwrite
// whatever the item held for them.
MsgCSBody MakeFtnNotifyBody(const CSession& session, bool bThumb, FtnNotifyItem item) {
    item.dwFileType = session.dwFileType;
    item.dwGroupID = session.dwGroupID;
    item.dwGroupSize = session.dwGroupSize;
    item.dwGroupIndex = session.dwGroupIndex;
    item.strServiceName = session.strServiceName;
    item.bufServiceData = session.bufServiceData;
    item.uBatchID = session.uBatchID;
    item.dwFirstSend = session.bGroupFlag ? 0 : 1;
    MsgCSBody body;
    body.uMsgType = kMsgTypeNotify;
    body.uMsgSubType = kMsgSubTypeNotify;
    body.header = session.header;
    if (bThumb) {
        body.uMsgSubCmd = kSubCmdFtnThumbNotify;
        body.vecFtnThumbNotify.push_back(std::move(item));
    } else {
        body.uMsgSubCmd = kSubCmdFtnNotify;
        body.vecFtnNotify.push_back(std::move(item));
    }
    return body;
}

}  // namespace LiteTransfer

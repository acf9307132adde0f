// What the file-server tasks share: the two session tests that choose their requests, the FTN
// notify they announce a file with, and the short forms in which keys and URLs reach the log.
// Pure functions of their arguments; any thread.
#pragma once

#include <string>

#include "litetransfer/msg_body.h"
#include "litetransfer/tasks/session.h"

namespace LiteTransfer {

// The peer belongs to another account: the destination account differs from the source account.
bool IsOtherAccount(const CSession& session);
// The file server hashes (and later deletes) the file: the peer header's mode word is 1, or
// another account.
bool IsServerHashMode(const CSession& session);

// A short digest of a key or file index for log lines, which must not carry the value itself.
std::string LogDigest(std::string_view value);
inline std::string LogDigest(const vx::stream& value) { return LogDigest(value.View()); }

// The URL up to and without its query part, so that the keys it carries stay out of the log.
std::string UrlWithoutQuery(const std::string& url);

// One FTN notify entry, in the notify body of a source part (sub command 1) or a thumbnail (9),
// addressed with the session's peer header.
MsgCSBody MakeFtnNotifyBody(const CSession& session, bool bThumb, FtnNotifyItem item);

}  // namespace LiteTransfer

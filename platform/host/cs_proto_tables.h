// The protobuf messages the host carries as bag trees (proto_bag_codec.h), with their key → field
// number tables: CS requests by message type name, and system data by type and subtype. The
// schemas are proto/*.proto; the peer reads them with classes generated from those files.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/host/proto_bag_codec.h"

namespace host {

// The request message of a CS type name ("morvane.im.cs.cmd0x418.ReqBody"); null when the host does
// not carry that type as protobuf.
const ProtoMessage* FindCSProtoMessage(std::wstring_view typeName);
// The body message of a system-data record; null for a kind the host does not convert.
const ProtoMessage* FindSysDataMessage(uint16_t type, uint32_t subtype);

}  // namespace host

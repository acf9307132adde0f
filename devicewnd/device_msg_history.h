// The plug-in's thin layer over the host's message history for device conversations: a message bag
// (device_message.h) is saved under the channel "nexdevice" with the device id's decimal text as
// the peer; a device's conversation is queried, one of its messages deleted, and the whole
// conversation moved aside under a new peer text when the device is unbound (its messages stay in
// the history, out of the device's sight). Storage, paging and answers are the host's.
// Host main thread only.
#pragma once

#include <cstdint>

#include "platform/host/message_history.h"
#include "platform/host/mv_data.h"

namespace devicewnd {

// Saves nothing (and tells nobody) when the bag lacks its sender, self id, time or rand, or when the
// host has no history. A bag with "bReplace" true replaces the stored message of its identity.
void SaveDeviceMsg(IMVData* msg);
// `from`: low word time, high word rand. True when the device's store accepted the query; the
// answer then reaches `sink` later, on the main loop.
bool QueryDeviceHistory(uint64_t din, uint64_t from, uint32_t count, uint32_t reverse,
                        IHistoryAnswerSink* sink);
bool DeleteDeviceMsg(uint64_t din, uint32_t time, uint32_t rand, uint32_t flag);
// Renames the conversation to "<din>_Delete_<random>"; true when it got its new name.
bool DeleteDeviceHistory(uint64_t din);

}  // namespace devicewnd

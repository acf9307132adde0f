// Writes a device-share card's result state into its stored message ("nDeviceShareResult" of the
// message's data bag in the "buddy" conversation with the peer), so that a card made again for the
// message starts from it. The write goes through the history's lookup of the message by time and
// random; what fails is logged (tag "ResendMsg") and the card's own state stays. The state is
// taken when the write is asked, so it lands even when the card is gone before the history answers.
// Host main thread only.
#pragma once

#include <cstdint>

namespace devicewnd {

void StoreShareResult(uint32_t peer, uint32_t msgTime, uint32_t msgRandom, uint32_t state);

}  // namespace devicewnd

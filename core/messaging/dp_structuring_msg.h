// The text message of a device conversation sent as a data point: a JSON object {"appear_time",
// "msg_time", "title"} (compact, keys sorted) of type "string". Runs on "Main" (the engine's
// SendTextMsg brings it there).
#pragma once

#include <cstdint>
#include <string>

// What the engine builds from a text message.
struct tag_st_text_msg_dp {
    uint32_t dwPropertyId = 0;
    uint32_t dwMsgTime = 0;
    uint32_t dwAppearTime = 0;
    std::string strTitle;
};

namespace DPStructuringMsg {

// The JSON text of the message.
std::string TextMsgJson(const tag_st_text_msg_dp& message);
// Sends the message to `din` as one "set_data_point" point whose sequence text is `sequence`; the
// cookie given out (one counter, from 1) goes to `cookie` when it is not null. Always true.
bool SendTextMsg(uint64_t din, const tag_st_text_msg_dp* message, uint64_t sequence, uint32_t* cookie);

}  // namespace DPStructuringMsg

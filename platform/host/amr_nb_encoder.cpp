/*
 * Holds one opencore-amrnb state from constructor to destructor; the codec predicts each frame
 * from those before it, so one encoder serves one stream, fed in order.
 */
#include "platform/host/amr_nb_encoder.h"

#include <opencore-amrnb/interf_enc.h>

namespace host {

AmrNbEncoder::AmrNbEncoder() : m_pState(Encoder_Interface_init(0)) {}

AmrNbEncoder::~AmrNbEncoder() {
    if (m_pState) Encoder_Interface_exit(m_pState);
}

std::string AmrNbEncoder::Encode(std::span<const int16_t> samples) {
    if (!m_pState || samples.size() != kSamplesPerFrame) return {};
    unsigned char out[64];
    const int n = Encoder_Interface_Encode(m_pState, MR122, samples.data(), out, 0);
    if (n <= 0) return {};
    return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

}  // namespace host

#include "platform/host/cs_seq_source.h"

#include <map>
#include <mutex>

namespace host {
namespace {

class CSSeqSource final : public com::HostObject<ICSSeqSource> {
public:
    HRESULT GetNextSeq(uint16_t command, uint16_t* seq) override {
        if (!seq) return E_POINTER;
        static std::mutex mutex;
        static auto* counters = new std::map<uint16_t, uint16_t>;  // lives until the process ends
        std::lock_guard lock(mutex);
        uint16_t& last = (*counters)[command];
        // 0 is left out: the wrap goes from 65535 to 1.
        last = static_cast<uint16_t>(last == 0xFFFF ? 1 : last + 1);
        *seq = last;
        return S_OK;
    }
};

}  // namespace

ICSSeqSource* NewCSSeqSource() { return new CSSeqSource; }

}  // namespace host

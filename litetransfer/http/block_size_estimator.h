// Picks the size of the next upload block from the measured speed: doubling while the speed keeps
// rising, then 5 % steps, then steady until the speed moves away. Used on the uploading channel's
// task only; time comes from the injectable clock.
#pragma once

#include <cstdint>

class CBlockSizeEstimator {
public:
    CBlockSizeEstimator() { Reset(); }

    void Reset();
    // A block's answer arrived: the block's duration ends now.
    void OnBlockAnswered();
    // The size of the block about to be sent at `nextOffset` of a file of `fileSize` bytes; its
    // duration starts now.
    int64_t NextSize(uint64_t fileSize, uint64_t nextOffset);

private:
    static int64_t InitialSize(uint64_t fileSize);

    bool m_bFirstCall;
    int m_nPhase;
    float m_fGain;
    double m_dDuration;  // seconds
    uint64_t m_u64StartTick;
    uint64_t m_u64EndTick;
    // Sizes are kept in 64 bits so that doubling past the channel's cap cannot overflow.
    int64_t m_nInitialSize;
    int64_t m_nCurrentSize;
    int64_t m_nPreviousSize;
    float m_fReferenceSpeed;
    float m_fInstantSpeed;
    float m_fBaseSpeed;
    float m_fSmoothedSpeed;
    float m_fSteadySpeed;
    float m_fPhase1Speed;
    uint32_t m_dwDeviations;
    uint32_t m_dwDeviationLimit;
    uint32_t m_dwSamplesPerStep;
    uint32_t m_dwSamples;
};

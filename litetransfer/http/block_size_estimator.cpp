/*
 * Chooses the size of each next block of a file from the speed measured on the blocks before.
 * Phase 0 doubles the size while that pays, phase 1 grows it by 5 percent a step, and phase 2
 * holds it until the speed has clearly changed, then starts again. NextSize starts the timing and
 * OnBlockAnswered ends it, so the two must alternate, or the speed rests on an old duration.
 */
#include "litetransfer/http/block_size_estimator.h"

#include <cmath>

#include "platform/base/clock.h"

namespace {

constexpr uint64_t kSmallFile = 102400;
constexpr int64_t kFirstBlock = 65536;
constexpr float kFlatGain = 0.09f;

uint64_t NowMs() { return vx::GetClock().MonotonicMs(); }

}  // namespace

void CBlockSizeEstimator::Reset() {
    m_bFirstCall = true;
    m_nPhase = 0;
    m_fGain = 0;
    m_dDuration = 0;
    m_u64StartTick = 0;
    m_u64EndTick = 0;
    m_nInitialSize = m_nCurrentSize = m_nPreviousSize = 0;
    m_fReferenceSpeed = m_fInstantSpeed = m_fBaseSpeed = m_fSmoothedSpeed = m_fSteadySpeed = m_fPhase1Speed =
        0;
    m_dwDeviations = 0;
    m_dwDeviationLimit = 3;
    m_dwSamplesPerStep = 2;
    m_dwSamples = 0;
}

void CBlockSizeEstimator::OnBlockAnswered() {
    m_u64EndTick = NowMs();
    m_dDuration = static_cast<double>(m_u64EndTick - m_u64StartTick) / 1000.0;
}

int64_t CBlockSizeEstimator::InitialSize(uint64_t fileSize) {
    int64_t size = kFirstBlock;
    // Makes a small file one block: 262144 exceeds its size, so the next line cuts the block to
    // the file. From 102400 bytes on, at least 36864 remain, more than half a block, and 65536
    // stands.
    if (fileSize < kSmallFile) size *= 4;
    if (static_cast<int64_t>(fileSize) - size <= size / 2) size = static_cast<int64_t>(fileSize);
    return size;
}

int64_t CBlockSizeEstimator::NextSize(uint64_t fileSize, uint64_t nextOffset) {
    const uint64_t now = NowMs();
    if (m_bFirstCall) {
        Reset();
        m_nInitialSize = InitialSize(fileSize);
        m_nCurrentSize = m_nInitialSize;
        m_bFirstCall = false;
        // Taken after the reset, so that the first block's duration starts with the first block.
        m_u64StartTick = now;
        return m_nCurrentSize;
    }
    m_u64StartTick = now;
    m_dwSamplesPerStep = fileSize < kSmallFile ? 1 : 2;

    m_fInstantSpeed = static_cast<float>(static_cast<double>(m_nCurrentSize) / m_dDuration);
    // Zero means no sample yet at this size. After 100, a sample of 200 gives 160 + 20 = 180.
    m_fSmoothedSpeed =
        m_fSmoothedSpeed == 0
            ? m_fInstantSpeed
            : static_cast<float>(0.8 * m_fInstantSpeed + 0.19999999999999996 * m_fSmoothedSpeed);

    if (m_nPhase != 2) {
        ++m_dwSamples;
        const bool stepDone = m_dwSamples >= m_dwSamplesPerStep;
        if (m_fBaseSpeed == 0) {
            m_fGain = 1.0f;
            if (stepDone) m_fReferenceSpeed = m_fSmoothedSpeed;
        } else if (stepDone) {
            // Relative speed gain per relative size gain: going from 65536 to 131072 with speed up
            // by half the reference gives 0.5 / 1 = 0.5, well above kFlatGain.
            m_fGain = static_cast<float>(((m_fSmoothedSpeed - m_fBaseSpeed) / m_fReferenceSpeed) /
                                         ((m_nCurrentSize - m_nPreviousSize) / (m_nInitialSize + 0.0)));
        }
    }

    if (m_nPhase == 0 && m_dwSamples >= m_dwSamplesPerStep) {
        if (m_fGain < kFlatGain) {
            m_nPhase = 1;
            // The last doubling did not pay, so growth resumes from the size before it: 65536
            // becomes 68812.
            m_nCurrentSize = static_cast<int64_t>(m_nPreviousSize * 1.05);
        } else {
            m_nPreviousSize = m_nCurrentSize;
            m_nCurrentSize *= 2;
            m_fBaseSpeed = m_fSmoothedSpeed;
        }
        m_fSmoothedSpeed = 0;
        m_dwSamples = 0;
    } else if (m_nPhase == 1 && m_dwSamples >= m_dwSamplesPerStep) {
        m_fPhase1Speed = m_fSmoothedSpeed;
        if (m_fGain < kFlatGain) {
            m_nPhase = 2;
            m_fBaseSpeed = 0;
            m_nPreviousSize = 0;
            m_fSteadySpeed = m_fSmoothedSpeed;
        } else {
            m_fBaseSpeed = m_fSmoothedSpeed;
            m_nPreviousSize = m_nCurrentSize;
            m_nCurrentSize = static_cast<int64_t>(m_nCurrentSize * 1.05);
            m_fSmoothedSpeed = 0;
            m_dwSamples = 0;
        }
    } else if (m_nPhase == 2) {
        // For a steady speed of 1000, values from 800 to 1200 count as unchanged and clear the
        // count, so the deviations must come in a row.
        if (std::fabs(m_fSmoothedSpeed - m_fSteadySpeed) > 0.2f * m_fSteadySpeed) {
            ++m_dwDeviations;
        } else {
            m_dwDeviations = 0;
        }
        if (m_dwDeviations >= m_dwDeviationLimit) {
            m_fBaseSpeed = m_fSmoothedSpeed = 0;
            m_dwDeviations = 0;
            m_nPhase = 0;
            m_nCurrentSize = m_nInitialSize;
            m_nPreviousSize = 0;
            m_dwSamples = 0;
        }
    }

    const int64_t rest = static_cast<int64_t>(fileSize - nextOffset);
    // Avoids a short last block: with 90000 bytes left and a size of 65536, the remaining 24464
    // are within half a block, so all 90000 go at once.
    if (rest - m_nCurrentSize <= m_nCurrentSize / 2) m_nCurrentSize = rest;
    return m_nCurrentSize;
}

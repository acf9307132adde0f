/*
 * Moves hashing off the requester's task: DoCalc posts driver and sink to the worker, where
 * RunCalc hashes, calls the sink and posts both references back. The way back is the task noted by
 * the first Create call, so a driver must be created here before DoCalc for its references to
 * return.
 */
#include "litetransfer/hash/sha_calculator.h"

#include <cassert>

#include "core/async_method.h"

using vx_task_call_CSHACalculatorDoCalc = tag_ac_method<&CSHACalculator::RunCalc>;

CSHACalculator::CSHACalculator() : m_pWorker(std::make_unique<CVXTaskIO>("CalcSHATask", 10, 1)) {
    m_pWorker->Start();
}

CSHACalculator::~CSHACalculator() {
    // Both steps run while the members still exist, since a RunCalc on the worker reads m_pWorker
    // and m_pResultTask.
    DetachCalls();
    m_pWorker->Stop();
}

void CSHACalculator::NoteResultTask() {
    CVXTaskBase* expected = nullptr;
    CVXTaskBase* const current = CVXTaskBase::GetCurrentTask();
    // Succeeds just while the pointer is null, so the first task to create a driver stays the
    // result task.
    if (current) m_pResultTask.compare_exchange_strong(expected, current, std::memory_order_acq_rel);
    assert(current == m_pResultTask.load(std::memory_order_acquire));
}

void CSHACalculator::CreateFileDriver(CRefPtr<CCalcDriver>& driver, const vx::strutf8& path, uint32_t mask) {
    NoteResultTask();
    driver = CRefPtr<CCalcDriver>(new CCalcDriver);
    driver->Init(path, mask);
}

void CSHACalculator::CreateMemoryDriver(CRefPtr<CCalcDriver>& driver, const vx::stream& data, uint32_t mask) {
    NoteResultTask();
    driver = CRefPtr<CCalcDriver>(new CCalcDriver);
    driver->Init(data, mask);
}

void CSHACalculator::DoCalc(CRefPtr<CCalcDriver> driver, CRefPtr<CSHACalcSink> sink, uint32_t nextStep) {
    core::PostCall<&CSHACalculator::RunCalc>(m_pWorker.get(), "DoCalc", this, std::move(driver), std::move(sink),
                                             nextStep);
}

void CSHACalculator::RunCalc(CRefPtr<CCalcDriver>& driver, CRefPtr<CSHACalcSink>& sink, uint32_t nextStep) {
    assert(CVXTaskBase::GetCurrentTask() == m_pWorker.get());
    // Taken out of the posted record, so that no reference is left behind on this thread.
    CRefPtr<CCalcDriver> runDriver = std::move(driver);
    CRefPtr<CSHACalcSink> runSink = std::move(sink);
    // False for a null driver; true for a stopped one too.
    const bool ok = runDriver && runDriver->Run();
    CVXTaskBase* const resultTask = m_pResultTask.load(std::memory_order_acquire);
    if (runSink) runSink->OnHashComplete(resultTask, ok, nextStep);
    // The requester may have let go of the sink meanwhile (a task cancelled while hashing): its
    // last reference goes on the result task, where the sink's destructor belongs.
    if (resultTask) resultTask->Post([s = std::move(runSink), d = std::move(runDriver)] {});
}

void CSHACalculator::GetResult(const CCalcDriver* driver, uint32_t typeBit, vx::stream& out) {
    if (!driver) return;
    for (const auto& task : driver->Tasks()) {
        // With several bits the order of creation decides: for 3, a driver holding both MD5 tasks
        // gives the 10 MB MD5.
        if (task->TypeId() & typeBit) {
            task->GetResult(out);
            return;
        }
    }
}

#include "litetransfer/hash/sha_calculator.h"

#include <cassert>

#include "core/async_method.h"

using vx_task_call_CSHACalculatorDoCalc = tag_ac_method<&CSHACalculator::DoCalc>;

CSHACalculator::CSHACalculator() : m_pWorker(std::make_unique<CVXTaskIO>("CalcSHATask", 10, 1)) {
    m_pWorker->Start();
}

CSHACalculator::~CSHACalculator() {
    DetachCalls();
    m_pWorker->Stop();
}

void CSHACalculator::NoteResultTask() {
    if (!m_pResultTask) m_pResultTask = CVXTaskBase::GetCurrentTask();
    assert(CVXTaskBase::GetCurrentTask() == m_pResultTask);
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
    if (CVXTaskBase::GetCurrentTask() != m_pWorker.get()) {
        core::PostCall<&CSHACalculator::DoCalc>(m_pWorker.get(), "DoCalc", this, std::move(driver),
                                                std::move(sink), nextStep);
        return;
    }
    const bool ok = driver && driver->Run();
    if (sink) sink->OnHashComplete(m_pResultTask, ok, nextStep);
}

void CSHACalculator::GetResult(const CCalcDriver* driver, uint32_t typeBit, vx::stream& out) {
    if (!driver) return;
    for (const auto& task : driver->Tasks()) {
        if (task->TypeId() & typeBit) {
            task->GetResult(out);
            return;
        }
    }
}

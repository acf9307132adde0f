// File hashing on a worker task of its own ("CalcSHATask"): makes drivers on the requester's task,
// runs them one at a time in posting order on the worker, and hands each result to its sink.
// Create* and GetResult run on the result task (the first creator's); DoCalc may be called anywhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "litetransfer/hash/calc_driver.h"
#include "platform/base/async_call.h"
#include "platform/base/refcount.h"
#include "platform/base/task.h"

// Whoever asked for a hash. Called on "CalcSHATask"; it posts the result to `resultTask` itself.
class CSHACalcSink : public CRefCountSafe {
public:
    virtual void OnHashComplete(CVXTaskBase* resultTask, bool ok, uint32_t nextStep) = 0;
};

class CSHACalculator : public CAsynCall {
public:
    CSHACalculator();
    ~CSHACalculator() override;

    // `driver` gets a new initialised driver holding one reference.
    void CreateFileDriver(CRefPtr<CCalcDriver>& driver, const vx::strutf8& path, uint32_t mask);
    void CreateMemoryDriver(CRefPtr<CCalcDriver>& driver, const vx::stream& data, uint32_t mask);

    // Runs the driver on the worker task, then tells the sink with the run's result; the references
    // to driver and sink are let go on the result task.
    void DoCalc(CRefPtr<CCalcDriver> driver, CRefPtr<CSHACalcSink> sink, uint32_t nextStep);
    // DoCalc's work, on the worker only (its posted record calls it); takes the references out of
    // the record.
    void RunCalc(CRefPtr<CCalcDriver>& driver, CRefPtr<CSHACalcSink>& sink, uint32_t nextStep);

    // The result of the driver's first task whose type has `typeBit`; `out` is untouched when none.
    static void GetResult(const CCalcDriver* driver, uint32_t typeBit, vx::stream& out);

    CVXTaskBase* WorkerTask() const { return m_pWorker.get(); }

private:
    void NoteResultTask();

    // Set once by the first requester on a task; the worker reads it while later requests are made.
    std::atomic<CVXTaskBase*> m_pResultTask{nullptr};
    std::unique_ptr<CVXTaskIO> m_pWorker;
};

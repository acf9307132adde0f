// The answer object a task hands to SendPbMsg: it calls one member function of its task with the
// request, the time-out flag and the reply. It holds the task by a plain pointer, which the task
// clears (`Detach`) when it goes, so a late answer reaches nothing; an ended task gets no answer
// either. Runs on "LTMainThread".
#pragma once

#include "litetransfer/lite_operate_callback.h"

template <class T>
class CPBMsgReplyHandler : public IPBMsgReplyHandler {
public:
    using Method = void (T::*)(const LiteTransfer::MsgCSBody& request, bool bTimeout,
                               const LiteTransfer::MsgSCBody& reply);

    CPBMsgReplyHandler(T* task, Method method) : m_pTask(task), m_method(method) {}

    void Detach() { m_pTask = nullptr; }

    void OnPbMsgReply(LiteTransfer::MsgCSBody request, LiteTransfer::MsgSCBody reply) override {
        if (!m_pTask || m_pTask->IsCompleted()) return;
        (m_pTask->*m_method)(request, (reply.bTimeout & 0xFF) != 0, reply);
    }

private:
    T* m_pTask;
    Method m_method;
};

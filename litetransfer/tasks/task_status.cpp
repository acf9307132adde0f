/*
 * Turns status codes into log text and supplies a millisecond clock that starts from the wall
 * clock and then advances with the monotonic one.
 */
#include "litetransfer/tasks/task_status.h"

#include <mutex>

#include "platform/base/clock.h"

const char* TaskStatusText(uint32_t code) {
    switch (code) {
// Case label and text come from the same token, so they cannot drift apart. A status added to the
// enum needs a line below as well, or it is logged as unknown.
#define NEX_STATUS_TEXT(name) \
    case name:                \
        return #name;
        NEX_STATUS_TEXT(TaskStatus_Suc_2)
        NEX_STATUS_TEXT(TaskStatus_CancelAccount_8)
        NEX_STATUS_TEXT(TaskStatus_CancelRemote_11)
        NEX_STATUS_TEXT(TaskStatus_AccessError_Send_15)
        NEX_STATUS_TEXT(TaskStatus_AccessError_Recv_16)
        NEX_STATUS_TEXT(TaskStatus_NoSpace_Local_17)
        NEX_STATUS_TEXT(TaskStatus_ZeroFile_19)
        NEX_STATUS_TEXT(TaskStatus_SizeTooBig_20)
        NEX_STATUS_TEXT(TaskStatus_File_NoExist_25)
        NEX_STATUS_TEXT(TaskStatus_NFC_NotConnect_26)
        NEX_STATUS_TEXT(TaskStatus_ConnectFail_27)
        NEX_STATUS_TEXT(TaskStatus_Cancel_FTNComplete_30)
        NEX_STATUS_TEXT(TaskStatus_Cancel_NFCComplete_31)
        NEX_STATUS_TEXT(TaskStatus_Cancel_32)
        NEX_STATUS_TEXT(TaskStatus_Cancel_NFCTransfer_34)
        NEX_STATUS_TEXT(TaskStatus_SendDataFail_NFC_35)
        NEX_STATUS_TEXT(TaskStatus_SendDataFail_FTN_36)
        NEX_STATUS_TEXT(TaskStatus_SendDataFail_FTNServerIP_39)
        NEX_STATUS_TEXT(TaskStatus_NetBroken_41)
        NEX_STATUS_TEXT(TaskStatus_Refuse_Sever_44)
        NEX_STATUS_TEXT(TaskStatus_RenameFail_46)
        NEX_STATUS_TEXT(TaskStatus_MD5CheckFail_47)
#undef NEX_STATUS_TEXT
        default:
            return "TaskStatus_Unknown_0";
    }
}

uint64_t NowMs() {
    static std::once_flag once;
    static uint64_t offset = 0;
    const vx::Clock& clock = vx::GetClock();
    // The start is cut to whole seconds: wall 1700000000999 and monotonic 5000 give the offset
    // 1699999995000, so the first result is 1700000000000. If the monotonic value were the larger,
    // the unsigned difference would wrap and the addition below would wrap it back.
    std::call_once(
        once, [&] { offset = static_cast<uint64_t>(clock.WallMs() / 1000) * 1000 - clock.MonotonicMs(); });
    return clock.MonotonicMs() + offset;
}

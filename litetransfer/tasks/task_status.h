// The statuses a transfer task ends with, their log texts, the statistics record of one task and
// the transfer's millisecond clock. Pure values and functions; any thread.
#pragma once

#include <cstdint>
#include <string>

enum TaskStatus : uint32_t {
    TaskStatus_Unknown_0 = 0,
    TaskStatus_Suc_2 = 2,
    TaskStatus_CancelAccount_8 = 8,
    TaskStatus_CancelRemote_11 = 11,
    TaskStatus_AccessError_Send_15 = 15,
    TaskStatus_AccessError_Recv_16 = 16,
    TaskStatus_NoSpace_Local_17 = 17,
    TaskStatus_ZeroFile_19 = 19,
    TaskStatus_SizeTooBig_20 = 20,
    TaskStatus_File_NoExist_25 = 25,
    TaskStatus_NFC_NotConnect_26 = 26,
    TaskStatus_ConnectFail_27 = 27,
    TaskStatus_Cancel_FTNComplete_30 = 30,
    TaskStatus_Cancel_NFCComplete_31 = 31,
    TaskStatus_Cancel_32 = 32,
    TaskStatus_Cancel_NFCTransfer_34 = 34,
    TaskStatus_SendDataFail_NFC_35 = 35,
    TaskStatus_SendDataFail_FTN_36 = 36,
    TaskStatus_SendDataFail_FTNServerIP_39 = 39,
    TaskStatus_NetBroken_41 = 41,
    TaskStatus_Refuse_Sever_44 = 44,
    TaskStatus_RenameFail_46 = 46,
    TaskStatus_MD5CheckFail_47 = 47,
};

// The name of the code; "TaskStatus_Unknown_0" for any code not listed.
const char* TaskStatusText(uint32_t code);

// Statistics of one task, handed to the application when a source task ends.
struct TaskReportRecord {
    uint64_t uSessionID = 0;
    uint8_t uChannelType = 0;  // 1 LAN, 2 file server, 4 offline
    uint32_t uSrcInstId = 0;
    uint32_t uDstInstId = 0;
    uint8_t bSend = 0;
    uint64_t uNotifyTime = 0;
    uint64_t uFileSize = 0;
    uint8_t bFileExist = 0;
    uint64_t uStartPos = 0;
    uint64_t uStartTime = 0;  // NowMs
    uint64_t uEndTime = 0;
    uint64_t uDuration = 0;
    uint8_t bRetry = 0;
    std::string sSuffix;
    uint32_t emResult = 0;
    int32_t nFailCode = 0;
    int32_t nUserCode = 0;
    uint32_t dwClientIP = 0;
    uint32_t dwServerIP = 0;
    uint16_t wServerPort = 0;
};

// Wall-clock milliseconds since 1970, fixed against the monotonic clock on the first call so that
// it never runs backwards when the wall clock is set.
uint64_t NowMs();

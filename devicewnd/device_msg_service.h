// The device message service (reached as the host service of its interface id) and the two events
// it raises on host sources: a message that arrived or was added to a device's conversation, and a
// print job's progress. Message ids are the MakeMsgId form (time high, rand low) unless an
// operation says it takes the history's form (time low, rand high). History answers reach the
// caller's IHistoryAnswerSink with code and a result bag holding "NEX_GetMsgReverse" and, for the
// answer that carries messages, "NEX_HistoryDataArray". Host main thread only.
#pragma once

#include <cstdint>

#include "devicewnd/device_message.h"
#include "devicewnd/print_task.h"
#include "platform/host/message_history.h"

struct INEXDeviceMsgService : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{AC017814-71F8-4A65-9B7B-DA36A7B350C0}");
    // S_OK when a download started or none is needed (URL media); `cookie` names it.
    virtual HRESULT DownloadMsgMedia(IMVData* msg, int32_t channelType, const devicewnd::ByteString& fileKey,
                                     const devicewnd::ByteString& fileKey2, uint32_t force, uint64_t* cookie,
                                     uint32_t businessId) = 0;  // 3
    // `from` in the history's form. S_OK when the history took the query.
    virtual HRESULT GetMsgHistory(uint64_t din, uint64_t from, uint32_t count, uint32_t reverse,
                                  IHistoryAnswerSink* sink) = 0;                   // 4
    virtual HRESULT DeleteMsg(uint64_t din, uint64_t msgId, uint32_t flag) = 0;  // 5
    virtual HRESULT CancelDownload(uint64_t cookie) = 0;                         // 6
    virtual HRESULT AddTextMsg(uint64_t din, const wchar_t* text) = 0;           // 7
    // Writes the new message's identity back into `task`.
    virtual HRESULT AddPrintMsg(uint64_t din, devicewnd::PrintTask* task, uint32_t dataType) = 0;  // 8
    // `msgId` in the history's form.
    virtual HRESULT OnUpdatePrintMsg(uint64_t din, uint64_t msgId, uint32_t status, uint32_t progress) = 0;  // 9
};

// A message stored and announced: the message bag (device_message.h).
struct IDeviceMsgEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{417DA6FA-17B1-4069-BB48-C2BA61BF6624}");
    virtual HRESULT OnMsgCome(IMVData* msg) = 0;  // 3
};

// A print job's progress, `msgId` in the history's form.
struct IPrintMsgEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{68D944B3-B42B-40EC-A47C-61D460450423}");
    virtual HRESULT OnUpdatePrintMsg(uint64_t din, uint64_t msgId, uint32_t status, uint32_t progress) = 0;  // 3
};

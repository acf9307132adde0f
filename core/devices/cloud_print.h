// Cloud print: print jobs and state queries sent to printers bound as devices, as the raw CS message
// "im_msg.open_smart_c2s" (command 202 prints, 203 asks the state), and the printers' pushed progress
// and status notices (type 0x231, sub type 0x10), taken from the service or from the listed printer
// they name. Every outcome becomes a print-job event for the print sink, the device manager. A
// command before start-up (no "Main", so no CS processor) is refused. Sends run on the caller's thread (the wrapper hops onto "Main");
// answers and notices arrive on "Main".
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "core/messaging/dev_msg.h"
#include "core/messaging/msg_center.h"
#include "platform/base/buffer.h"

// Event types of `ICloudPrint::OnPrintJobNotify`.
inline constexpr uint32_t kPrintEventCommandFailed = 1;  // value: the answer's error, or 3 on time-out
inline constexpr uint32_t kPrintEventProgress = 2;
inline constexpr uint32_t kPrintEventStatus = 3;
inline constexpr uint32_t kPrintEventState = 4;  // value: the printer's state, or 3 on time-out

// Receives the print-job events; on "Main".
class ICloudPrint {
public:
    virtual ~ICloudPrint() = default;
    virtual void OnPrintJobNotify(uint32_t eventType, bi_str_utf8 jobId, uint64_t din,
                                  uint32_t eventValue) = 0;
};

class CCloudDeviceMgr : public ISysDevMsgSink {
public:
    static constexpr int32_t kCmdPrint = 202;
    static constexpr int32_t kCmdQueryState = 203;

    // Registers for the printers' notices.
    CCloudDeviceMgr();

    // The device manager sets itself when it is constructed; null drops the events.
    void SetPrintSink(ICloudPrint* sink) { m_pPrintSink = sink; }

    // A first word other than 0 prints (texts and all nine words go out), 0 asks the state (din and
    // product id only). False, with no event, when the message could not be sent.
    bool SendCloudPrintCmd(const bi_str_utf8& serialNum, uint32_t productId, uint64_t din,
                           const bi_str_utf8& text1, const bi_str_utf8& text2, const bi_str_utf8& text3,
                           const std::array<uint32_t, 9>& words) {
        return Send(words[0] != 0, serialNum, productId, din, text1, text2, text3, words);
    }
    // A print command whatever the first word: file type 0 is a file type, not a state query.
    bool SendPrintJob(const bi_str_utf8& serialNum, uint32_t productId, uint64_t din, const bi_str_utf8& text1,
                      const bi_str_utf8& text2, const bi_str_utf8& text3, const std::array<uint32_t, 9>& words) {
        return Send(true, serialNum, productId, din, text1, text2, text3, words);
    }

    // The command's answer or failure (a non-zero result), on "Main".
    static void OnRecvCSReply(uint32_t result, const uint8_t* data, uint32_t len, bi_str_utf8 serviceCmd,
                              const DEVMSG::tagMsgHead* head);
    void OnSysDevMsg(uint32_t type, uint32_t subType, const DEVMSG::tagMsgPacket* packet) override;

private:
    bool Send(bool print, const bi_str_utf8& serialNum, uint32_t productId, uint64_t din, const bi_str_utf8& text1,
              const bi_str_utf8& text2, const bi_str_utf8& text3, const std::array<uint32_t, 9>& words);
    void Notify(uint32_t eventType, const bi_str_utf8& jobId, uint64_t din, uint32_t eventValue);

    std::atomic<ICloudPrint*> m_pPrintSink{nullptr};
};

// Created on first use, never destroyed.
CCloudDeviceMgr* GetCloudDeviceMgr();

/*
 * Checks how a CAppNotify passes notifications to the listener set on it. A table pairs each
 * forwarded call with the exact text that a RecordingListener should log for it, and two tests
 * walk that table, one with a listener attached during the calls and one without. The last test
 * covers slots that reach no listener and two set-up events, which go through the process-wide
 * notification object and come back to the listener as different events.
 */
#include "core/app_notify.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/devices/device_records.h"
#include "core/hub.h"
#include "core/testing/recording_listener.h"
#include "platform/base/log.h"

namespace {

using core::testing::RecordingListener;

// Not null-terminated: the points below give explicit lengths, so length 2 reads "on" and length 1
// reads just "o".
uint8_t g_abOn[] = {'o', 'n'};
const tag_st_dp_source kSourceRecord{555};
const tag_st_data_point kPointRecords[4] = {{1, {g_abOn, 2}}, {2}, {3}, {4, {g_abOn, 1}}};
const tag_st_dp_source* kSource = &kSourceRecord;
const tag_st_data_point* kPoints = kPointRecords;
// Points at no object. The expected text is built from the address by RecordingListener::Ptr, so
// nothing on the way to the listener may dereference it.
const auto* kSender = reinterpret_cast<const tag_st_sender_info*>(0x3000);

// One table row: the call to make, the single log entry it should produce, and a name that labels
// a failed comparison.
struct Forwarding {
    const char* name;
    std::function<void(IIMNotify&)> call;
    std::string expected;
};

std::vector<Forwarding> ForwardingSlots() {
    // Static because the lambdas take the addresses of these two values when they are called,
    // which is after this function has returned.
    static const vx::strutf16 kError = u"bad ticket";
    static const bi_str_utf8 kMessage = "unbound by admin";
    // Several arguments are chosen to expose lost bits or ignored lengths. 0x100000001 must arrive
    // as 4294967297 and would shrink to 1 in 32 bits; "set_data_point" with length 3 must arrive
    // as "set", and "key-and-more" with length 3 as "key". OnRecv passes a count of 2 over the
    // four points, so points 3 and 4 must not appear.
    return {
        {"OnLogin", [](IIMNotify& n) { n.OnLogin(3, &kError); }, "OnLogin(3,bad ticket)"},
        {"OnSvrDeviceListChange", [](IIMNotify& n) { n.OnSvrDeviceListChange(); }, "OnSvrDeviceListChange()"},
        {"OnNfcDeviceListChange", [](IIMNotify& n) { n.OnNfcDeviceListChange(); }, "OnNfcDeviceListChange()"},
        {"OnDeviceOperationRst",
         [](IIMNotify& n) { n.OnDeviceOperationRst(0x1122334455667788ULL, 10, 5, 42); },
         "OnDeviceOperationRst(1234605616436508552,10,5,42)"},
        {"OnRecv", [](IIMNotify& n) { n.OnRecv(kSource, "set_data_point", 3, kPoints, 2); },
         "OnRecv(555,set,1=on;2=)"},
        {"OnACKDPMsg", [](IIMNotify& n) { n.OnACKDPMsg(77, 1, 9, kPoints, 4); },
         "OnACKDPMsg(77,1,9,1=on;2=;3=;4=o)"},
        {"OnAdminUnBind", [](IIMNotify& n) { n.OnAdminUnBind(5, 2, &kMessage); },
         "OnAdminUnBind(5,2,unbound by admin)"},
        {"OnTransferProgress", [](IIMNotify& n) { n.OnTransferProgress(8, 100, 4096); },
         "OnTransferProgress(8,100,4096)"},
        {"OnTransferComplete", [](IIMNotify& n) { n.OnTransferComplete(8, 2); }, "OnTransferComplete(8,2)"},
        {"OnFileInCome", [](IIMNotify& n) { n.OnFileInCome(9, kSender); },
         "OnFileInCome(9," + RecordingListener::Ptr(kSender) + ")"},
        {"OnSendCCDataPointAskAckResult", [](IIMNotify& n) { n.OnSendCCDataPointAskAckResult(0, 66, 12); },
         "OnSendCCDataPointAskAckResult(0,66,12)"},
        {"OnPrintJobNotify", [](IIMNotify& n) { n.OnPrintJobNotify(1, "job-17", 55, 3); },
         "OnPrintJobNotify(1,job-17,55,3)"},
        {"OnMiniFileTransferProgress",
         [](IIMNotify& n) { n.OnMiniFileTransferProgress(0x100000001ULL, 1, 2); },
         "OnMiniFileTransferProgress(4294967297,1,2)"},
        {"OnMiniFileTransferComplete",
         [](IIMNotify& n) { n.OnMiniFileTransferComplete(4, 0, "key-and-more", 3, "second"); },
         "OnMiniFileTransferComplete(4,0,key,second)"},
    };
}

TEST(AppNotifyTest, TheFourteenForwardingSlotsReachTheListenerWithTheirArguments) {
    const auto slots = ForwardingSlots();
    // Pins the table size, so a row that gets dropped fails the test instead of quietly reducing
    // what is covered.
    ASSERT_EQ(slots.size(), 14u);
    for (const auto& slot : slots) {
        // A new pair for each row means the log must hold exactly one entry: a missing, doubled or
        // extra event fails the comparison.
        CAppNotify notify;
        RecordingListener listener;
        notify.SetListener(&listener);
        slot.call(notify);
        EXPECT_EQ(listener.Events(), std::vector<std::string>{slot.expected}) << slot.name;
    }
}

// Nothing is forwarded without a listener, nor kept back for one set later.
TEST(AppNotifyTest, WithoutAListenerNothingIsForwarded) {
    CAppNotify cleared;
    RecordingListener before, after;
    cleared.SetListener(&before);
    cleared.SetListener(nullptr);
    for (const auto& slot : ForwardingSlots()) slot.call(cleared);
    cleared.SetListener(&after);
    EXPECT_TRUE(before.Events().empty());
    EXPECT_TRUE(after.Events().empty());

    // An object that never had a listener is a separate starting state from one whose listener was
    // set and then cleared.
    CAppNotify fresh;
    for (const auto& slot : ForwardingSlots()) slot.call(fresh);
    RecordingListener late;
    fresh.SetListener(&late);
    EXPECT_TRUE(late.Events().empty());
}

TEST(AppNotifyTest, DroppedSlotsReachNoListenerAndSetUpEventsReachTheDeviceManager) {
    CAppNotify notify;
    RecordingListener listener;
    notify.SetListener(&listener);
    notify.OnQueryIsDeviceHasBeenBinded("sn", 5, {}, "");
    notify.OnFetchBinderList({});
    notify.OnUnhandledSysDevMsg(nullptr);
    notify.OnDeviceMgrEvent33(1, 2, 3, "x");
    notify.OnDataPointEvent19({});
    // Checked before the set-up events below, so that the final comparison concerns those two
    // alone.
    EXPECT_TRUE(listener.Events().empty());

    // The manager announces through the process's notification object: this one.
    SetAppNotify(&notify);
    // Should surface as OnDeviceOperationRst(17,2,4,0): 17 and the error 4 are carried over, while
    // 2 and 0 are added on the way.
    notify.OnSetupComplete(17, 4);  // a failed set-up ends the bind with its error
    tag_st_nfc_device_list found;
    found.vecDevices.resize(1);
    found.vecDevices[0].strSerialNum = "SN1";
    notify.OnDeviceList(&found);
    // The notification object is local to this test, so its process-wide registration is withdrawn
    // before it is destroyed.
    SetAppNotify(nullptr);
    EXPECT_EQ(listener.Events(),
              (std::vector<std::string>{"OnDeviceOperationRst(17,2,4,0)", "OnNfcDeviceListChange()"}));
}

}  // namespace

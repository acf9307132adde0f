// The wrapper on the real "Main" with a recording facade in place of the lite transfer: what each
// call hands the engine, what each session reports through the default hooks, and the records.
#include "litetransfer/file_transfer_wraper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/device_sdk_api.h"
#include "core/hub.h"
#include "core/messaging/message_field_store.h"
#include "core/session/sender_info.h"
#include "core/testing/recording_listener.h"
#include "litetransfer/body_converter.h"
#include "litetransfer/file_key.h"
#include "platform/base/clock.h"
#include "platform/base/testing/temp_dir.h"

namespace {

using LiteTransfer::MsgCSBody;
using LiteTransfer::MsgSCBody;
using LiteTransfer::Session;

// Keeps copies of what the wrapper hands the engine, so that sessions and bodies can still be read
// once the call that lent them has returned. It never calls back: a session here progresses or
// ends only when a test fires `g_listener` itself.
class RecordingFacade : public LiteTransfer::IOperatorHandler {
public:
    void CancelAll(uint32_t) override {}
    void SendGroup(const LiteTransfer::SessionArray& sessions, uint8_t, uint8_t) override {
        std::lock_guard lock(m_mutex);
        for (const Session& s : sessions) sent.push_back(s);
    }
    void RecvGroup(const LiteTransfer::SessionArray&, const LiteTransfer::LanEndpointArray&,
                   const LiteTransfer::TextArray&, uint8_t) override {}
    void CancelGroup(uint32_t group, uint64_t id, uint32_t status, uint8_t discard) override {
        std::lock_guard lock(m_mutex);
        cancelled.push_back({group, id, status, discard});
    }
    void PbMsgRecive(const MsgCSBody* body) override {
        std::lock_guard lock(m_mutex);
        received.push_back(*body);
    }
    void DoGetThumbFilePathReply(uint32_t, const vx::strutf8&) override {}
    void DoGetSessionInfoReply(uint32_t, const LiteTransfer::ProgressItemList& items) override {
        std::lock_guard lock(m_mutex);
        infoReplies.push_back(items);
    }
    void DoPbMsgReply(uint32_t cookie, const MsgSCBody* reply) override {
        std::lock_guard lock(m_mutex);
        replies.emplace_back(cookie, *reply);
    }
    void SetDefaultPath(const vx::strutf8& path) override { defaultPath = path; }
    void SetServicePath(const vx::strutf8&, const vx::strutf8&) override {}
    void SetThumbPath(const vx::strutf8& path) override { thumbPath = path; }
    void SetTempPath(const vx::strutf8&) override {}
    void SetThumbTempPath(const vx::strutf8&) override {}
    void SetBufferStorage(LiteTransfer::IBufferStorage*) override {}

    // The defaulted comparison lets a test check a whole list of cancellations, all four arguments
    // included, in one expectation.
    struct Cancel {
        uint32_t group;
        uint64_t id;
        uint32_t status;
        uint8_t discard;
        bool operator==(const Cancel&) const = default;
    };
    // Guards the lists while they are written. The tests read them without it, so they must first
    // wait for "Main", by `Settle` or by a call that waits itself.
    std::mutex m_mutex;
    std::vector<Session> sent;
    std::vector<MsgCSBody> received;
    std::vector<Cancel> cancelled;
    std::vector<std::pair<uint32_t, MsgSCBody>> replies;
    std::vector<LiteTransfer::ProgressItemList> infoReplies;
    vx::strutf8 defaultPath, thumbPath;
};

// Set when the wrapper creates its facade, which happens once per process. Tests count from empty
// lists, for example one entry in `sent`, so each test needs a process of its own.
RecordingFacade* g_facade = nullptr;
LiteTransfer::IOperatorCallback* g_operator = nullptr;
LiteTransfer::IListenerCallback* g_listener = nullptr;

// Given to `Init` as the factory. Keeping both callbacks lets a test play the engine's part
// towards the wrapper.
LiteTransfer::IOperatorHandler* MakeFacade(LiteTransfer::IOperatorCallback* op,
                                           LiteTransfer::IListenerCallback* listener) {
    g_operator = op;
    g_listener = listener;
    return g_facade = new RecordingFacade;
}

// Keeps the sender record of each incoming file, valid only during the call.
class Listener : public core::testing::RecordingListener {
public:
    void OnFileInCome(uint64_t sessionId, const tag_st_sender_info* sender) override {
        senders.push_back(*sender);
        RecordingListener::OnFileInCome(sessionId, sender);
    }
    // As the plug-in's sink does: the session's record is read during the completion.
    void OnTransferComplete(uint64_t sessionId, uint32_t result) override {
        FileTransferSessionInfo info;
        DeviceSdkApi::QuerySessionInfo(sessionId, &info);
        // Shows that the record is still there while the result is being reported; a removal
        // before the report would leave nothing to read.
        typesAtCompletion.push_back(info.nTransferType);
        RecordingListener::OnTransferComplete(sessionId, result);
    }
    // Written on "Main", read once it is idle.
    std::vector<tag_st_sender_info> senders;
    std::vector<uint32_t> typesAtCompletion;
};

Listener& TheListener() {
    static auto* listener = new Listener;  // outlives "Main"
    return *listener;
}

std::string Completion(uint64_t id, uint32_t result) {
    return "OnTransferComplete(" + std::to_string(id) + "," + std::to_string(result) + ")";
}

std::vector<std::string> EventsStarting(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : TheListener().Events()) {
        // A search limited to position 0 is a prefix test. "OnTransfer" therefore selects progress
        // and completion alike, in the order they came, while a longer prefix narrows the list to
        // one session.
        if (e.rfind(prefix, 0) == 0) out.push_back(e);
    }
    return out;
}

// A notify as the engine sends it, with one item. The session id decides its fate: for an upload
// the wrapper keeps it as the file key, for a send it goes to the record's peer. The other values
// are distinct so that they can be recognised further on.
MsgCSBody UploadNotify(uint64_t sessionId, std::string name) {
    MsgCSBody body;
    body.uMsgType = LiteTransfer::kMsgTypeNotify;
    body.uMsgSubType = LiteTransfer::kMsgSubTypeNotify;
    body.uMsgSubCmd = LiteTransfer::kSubCmdFtnNotify;
    body.header.dwSrcAppPid = 1022;
    body.header.dwSrcInstId = 9;
    LiteTransfer::FtnNotifyItem item;
    item.uSessionID = sessionId;
    item.strFileName = std::move(name);
    item.strFileIndex = "file-7";
    item.buf10MMD5 = vx::stream(16, 0x5A);
    item.uFileSize = 6;
    body.vecFtnNotify.push_back(item);
    return body;
}

class FileTransferWraperTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(DeviceSdkApi::Initialize(m_dir.Path(), &TheListener()));
        // Has to be the first `Init` of the process: the factory is used by that call alone, and
        // without it `g_facade` would stay null.
        ASSERT_TRUE(wraper->Init((m_dir.Path() + "/recv").c_str(), "", &MakeFacade));
        EXPECT_TRUE(wraper->Init("elsewhere", "", &MakeFacade));  // once only
        EXPECT_EQ(g_facade->defaultPath, m_dir.Path() + "/recv");
        EXPECT_EQ(g_facade->thumbPath, "");
        Settle();
    }
    // Runs the pending record removals, so no task waits on the clock when the test ends.
    void TearDown() override { clock->Advance(5000); }
    // Lets the work already posted to "Main" finish without moving the time, so the 5 s removals
    // come no closer.
    void Settle() { clock->Advance(0); }
    // The file must exist before it can be resized, hence the empty stream. Resizing sets the
    // length without writing the contents, which keeps the 4 GiB cases quick.
    std::string MakeFile(const std::string& name, uint64_t size) {
        const std::string path = m_dir.Path() + "/" + name;
        std::ofstream(path) << "";
        std::filesystem::resize_file(path, size);
        return path;
    }
    // `pWithFile` in the result points at the record's bytes, so it may be read only while the
    // record is kept.
    FileTransferSessionInfo Query(uint64_t id) {
        FileTransferSessionInfo info;
        // Filled with a non-zero pattern first, so that an all-zero answer proves the query wrote
        // it and did not just leave the structure alone.
        std::memset(&info, 0xEE, sizeof info);
        DeviceSdkApi::QuerySessionInfo(id, &info);
        return info;
    }
    static bool IsZero(const FileTransferSessionInfo& info) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
        return std::all_of(bytes, bytes + sizeof info, [](uint8_t b) { return b == 0; });
    }

    // As a member, the manual clock is in place before `SetUp` starts and still there when
    // `TearDown` advances it.
    vx::ScopedManualClock clock;
    vx::testing::ScopedTempDir m_dir{"nex_ft_wraper"};
    CFileTransferWraper* wraper = GetFileTransferWraper();
};

// A start that fails still hands out a session id and reports through the same completion as a
// real transfer, so a caller has one path for both.
TEST_F(FileTransferWraperTest, EveryCallThatStartsASessionEndsInOneCompletionEvenWhenItFailsAtOnce) {
    const std::string missing = m_dir.Path() + "/missing.bin";
    // 2^32 + 1, one byte above the largest size a send takes; the next test sends exactly 2^32.
    const std::string tooLarge = MakeFile("large.bin", 4294967297ULL);
    const std::string badKey = "\x0f";
    struct Case {
        const char* what;
        std::function<void(uint64_t*)> start;
        uint32_t result;
    } cases[] = {
        {"upload of a missing file", [&](uint64_t* id) { DeviceSdkApi::UploadFileFTN(missing, id); },
         0x40001},
        {"send of a missing file",
         [&](uint64_t* id) { DeviceSdkApi::SendFileTo(5, missing.c_str(), {}, "", id); }, 0x40001},
        {"send above 4 GiB", [&](uint64_t* id) { DeviceSdkApi::SendFileTo(5, tooLarge.c_str(), {}, "", id); },
         0x40002},
        {"key that does not parse",
         [&](uint64_t* id) { DeviceSdkApi::DownloadFileFTN(CBIBuffer(std::string_view(badKey)), id, 0); },
         0x40003},
        {"key above 512 bytes",
         [&](uint64_t* id) { DeviceSdkApi::DownloadFileFTN(CBIBuffer(513, 0x08), id, 0); }, 0x40003},
    };
    for (const Case& c : cases) {
        // Reset for each case, so a non-zero id must come from this call and not from the one
        // before.
        uint64_t id = 0;
        c.start(&id);
        Settle();
        ASSERT_NE(id, 0u) << c.what;
        // The comma after the id keeps session 1 from matching session 12. Comparing with a list
        // of one fails on a missing completion as well as on a second one.
        EXPECT_EQ(EventsStarting("OnTransferComplete(" + std::to_string(id) + ","),
                  std::vector<std::string>{Completion(id, c.result)})
            << c.what;
    }
    // Neither way into the engine was used: uploads and sends would appear in `sent`, downloads in
    // `received`.
    EXPECT_TRUE(g_facade->sent.empty());
    EXPECT_TRUE(g_facade->received.empty());
}

TEST_F(FileTransferWraperTest, ASendIsAddressedToItsTargetAndItsRecordLastsFiveSecondsAfterTheResult) {
    uint64_t id = 0;
    DeviceSdkApi::SendFileTo(0, MakeFile("none.bin", 1).c_str(), {}, "", &id);
    EXPECT_EQ(id, 0u);  // no target, no session

    // Exactly 2^32 bytes is still accepted. Held in 32 bits this size would become 0, so the
    // checks below also show that it stays 64 bits wide.
    const std::string path = MakeFile("exact.bin", 4294967296ULL);
    const CBIBuffer withFile{1, 2, 3};
    DeviceSdkApi::SendFileTo(77, path.c_str(), withFile, "photos", &id);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(g_facade->sent.size(), 1u);
    // Refers to an element of `sent`, so it must not be used after the second send below, which
    // may move the elements.
    const Session& s = g_facade->sent[0];
    EXPECT_EQ(s.uSessionID, id);
    EXPECT_EQ(s.bSend, 1);
    EXPECT_EQ(s.header.u64DstId, 77u);
    EXPECT_EQ(s.ChannelType, 0u);
    EXPECT_EQ(s.uSrcSize, 4294967296ULL);
    EXPECT_EQ(s.strSrcPath, path);
    EXPECT_EQ(s.strServiceName, "Device");
    // The service data carries the business name as field 1 and the "with file" bytes as field 2,
    // the same layout the receiving side reads back.
    MessageFieldStore data;
    ASSERT_TRUE(
        data.ParseFromArray(s.bufServiceData.GetBuffer(), static_cast<uint32_t>(s.bufServiceData.GetSize())));
    EXPECT_EQ(data.GetBytes(1), "photos");
    EXPECT_EQ(data.GetBytes(2), std::string("\x01\x02\x03", 3));

    FileTransferSessionInfo info = Query(id);
    EXPECT_EQ(info.nTransferType, CC_Out);
    EXPECT_STREQ(info.strFilePath, path.c_str());
    EXPECT_STREQ(info.strBussinessName, "photos");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.pWithFile), info.dwWithFileLen),
              std::string("\x01\x02\x03", 3));
    EXPECT_EQ(info.u64FileSize, 4294967296ULL);

    g_listener->OnSessionProgress(id, 10, 20);
    // Engine status 2 is reported as result 0, and the fail code 99 shows up nowhere in the
    // report.
    g_listener->OnSessionComplete(id, 2, 99);
    Settle();
    EXPECT_EQ(EventsStarting("OnTransfer"),
              (std::vector<std::string>{"OnTransferProgress(" + std::to_string(id) + ",10,20)",
                                        Completion(id, 0)}));
    EXPECT_EQ(TheListener().typesAtCompletion, std::vector<uint32_t>{CC_Out});
    // The 5000 ms run from the result: at 4999 the record still answers, and one more millisecond
    // removes it.
    clock->Advance(4999);
    EXPECT_EQ(Query(id).nTransferType, CC_Out);
    // Starts with a byte of its own, so the comparison below shows that the query replaces the
    // contents and does not append.
    CBIBuffer copied{9};
    DeviceSdkApi::QuerySessionInfo(id, &info, &copied);
    clock->Advance(1);
    EXPECT_TRUE(IsZero(Query(id)));
    // The copy outlives the record it was taken from; an ended session copies nothing.
    EXPECT_EQ(copied, withFile);
    DeviceSdkApi::QuerySessionInfo(id, &info, &copied);
    EXPECT_EQ(copied.GetSize(), 0u);

    DeviceSdkApi::SendFileTo(78, path.c_str(), {}, "", &id);
    DeviceSdkApi::CancelFileTransfer(id);
    // Readable without settling, because the cancellation reaches the facade on the caller's
    // thread. The list holds group 0, the session, status 32 and no discard.
    EXPECT_EQ(g_facade->cancelled, (std::vector<RecordingFacade::Cancel>{{0, id, 32, 0}}));
    // The cancellation alone completes nothing here; the result comes from the engine's own
    // completion, whose status 32 is passed on unchanged.
    g_listener->OnSessionComplete(id, 32, 0);
    Settle();
    EXPECT_EQ(EventsStarting("OnTransferComplete(").back(), Completion(id, 32));
}

TEST_F(FileTransferWraperTest, LongPathsAndNamesAreCutWhereACharacterStarts) {
    // None of these paths exists, so each send fails at once, yet its record keeps the path and
    // can be queried until the removal.
    std::string ascii(2000, 'p');
    // After the two letters each character takes two bytes and starts at an even offset. The 1023
    // bytes that fit would end with the first half of the character at 1022, so the cut moves back
    // to 1022.
    std::string wide = "ab";
    while (wide.size() < 2000) wide += "\xc3\xa9";
    const std::string name(64, 'n');
    uint64_t id = 0;
    DeviceSdkApi::SendFileTo(5, ascii.c_str(), {}, name, &id);
    FileTransferSessionInfo info = Query(id);
    EXPECT_EQ(std::string(info.strFilePath), ascii.substr(0, 1023));
    EXPECT_EQ(std::string(info.strBussinessName), name.substr(0, 63));
    DeviceSdkApi::SendFileTo(5, wide.c_str(), {}, "", &id);
    EXPECT_EQ(std::string(Query(id).strFilePath), wide.substr(0, 1022));  // byte 1023 continues a character
}

// Follows a key all the way round: the engine's notify becomes the key in the upload's record, and
// that key starts a download whose notify is handed back to the engine.
TEST_F(FileTransferWraperTest, AnUploadKeepsItsNotifyAsTheFileKeyAndAKeyTooLongToKeepFailsTheUpload) {
    const std::string path = MakeFile("up.bin", 6);
    uint64_t id = 0;
    DeviceSdkApi::UploadFileFTN(path, &id);
    ASSERT_EQ(g_facade->sent.size(), 1u);
    EXPECT_EQ(g_facade->sent[0].ChannelType, 2u);
    EXPECT_EQ(g_facade->sent[0].header.dwMode, 1u);
    EXPECT_EQ(g_facade->sent[0].uSrcSize, 6u);

    const MsgCSBody notify = UploadNotify(id, "up.bin");
    g_operator->SendPbMsg(41, &notify);
    Settle();
    ASSERT_EQ(g_facade->replies.size(), 1u);  // answered at once, sent nowhere
    EXPECT_EQ(g_facade->replies[0].first, 41u);
    // Fields not named here keep their defaults, so the comparison also rules out a timeout flag
    // on this reply.
    EXPECT_EQ(g_facade->replies[0].second, (MsgSCBody{.uMsgType = 529, .uMsgSubType = 7}));
    g_listener->OnSessionComplete(id, 2, 0);
    Settle();
    EXPECT_EQ(EventsStarting("OnTransferComplete("), std::vector<std::string>{Completion(id, 0)});
    const FileTransferSessionInfo info = Query(id);
    EXPECT_EQ(info.nTransferType, Upload);
    const auto key = LiteTransfer::ParseFileKey(info.bufFileKey, info.dwFileKeyLen);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, LiteTransfer::MakeFileKey(notify.vecFtnNotify[0], notify.header, GetTinyId()));

    // The key parses into the download notify the engine is handed.
    uint64_t down = 0;
    DeviceSdkApi::DownloadFileFTN(CBIBuffer(info.bufFileKey, info.dwFileKeyLen), &down, 1);
    Settle();
    ASSERT_EQ(g_facade->received.size(), 1u);
    const MsgCSBody& body = g_facade->received[0];
    // The thumb flag of 1 selects this command and puts the item in the thumb list instead of the
    // plain one.
    EXPECT_EQ(body.uMsgSubCmd, LiteTransfer::kSubCmdFtnThumbNotify);
    ASSERT_EQ(body.vecFtnThumbNotify.size(), 1u);
    EXPECT_EQ(body.vecFtnThumbNotify[0].uSessionID, down);
    EXPECT_EQ(body.vecFtnThumbNotify[0].strFileIndex, "file-7");
    // The digest the upload notify carried as `buf10MMD5` travels through the key and arrives in
    // the thumb item's `bufSHA1`.
    EXPECT_EQ(body.vecFtnThumbNotify[0].bufSHA1, vx::stream(16, 0x5A));
    EXPECT_EQ(body.header.dwSrcInstId, 9u);
    EXPECT_EQ(body.header.dwMode, 1u);
    EXPECT_EQ(Query(down).nTransferType, Download);
    // No file is there to measure at this point; the size comes out of the key.
    EXPECT_EQ(Query(down).u64FileSize, 6u);

    uint64_t big = 0;
    DeviceSdkApi::UploadFileFTN(path, &big);
    // A 600-byte name alone takes the key over the 512 bytes a key may have.
    const MsgCSBody longNotify = UploadNotify(big, std::string(600, 'x'));
    g_operator->SendPbMsg(42, &longNotify);
    // The engine reports success, but without a key nobody could fetch the file, so the wrapper
    // turns the result into 0x40003. The notify was posted to "Main" first and is therefore
    // handled before this completion.
    g_listener->OnSessionComplete(big, 2, 0);
    Settle();
    EXPECT_EQ(EventsStarting("OnTransferComplete(").back(), Completion(big, 0x40003));
    EXPECT_EQ(Query(big).dwFileKeyLen, 0u);
}

TEST_F(FileTransferWraperTest, AnIncomingFileIsTheAuthenticatedSendersAndReportsItsServiceData) {
    auto receive = [](uint32_t subCmd, uint64_t sessionId) {
        LiteTransfer::pb211::MsgBody msg;
        msg.set_uint32_sub_cmd(subCmd);
        msg.mutable_msg_header()->set_uint64_src_id(999);  // what the peer claims
        msg.add_rpt_msg_ftn_notify()->set_uint64_session_id(sessionId);
        const std::string bytes = msg.SerializeAsString();
        DEVMSG::tagMsgHead head;
        head.dwFromUin = 4242;
        head.pBody = reinterpret_cast<const uint8_t*>(bytes.data());
        head.dwBodyLen = static_cast<uint32_t>(bytes.size());
        // `head` points into `bytes`, a local of this lambda. That works because the call waits
        // until "Main" has run the task.
        core::RunOnMain([&] { GetFileTransferWraper()->OnCCRecive(&head); });
    };
    // Of these three messages only the last is passed to the engine; the thumb notify and the
    // progress query are dropped.
    receive(LiteTransfer::kSubCmdFtnThumbNotify, 554);
    receive(LiteTransfer::kSubCmdProgressQuery, 553);
    receive(LiteTransfer::kSubCmdFtnNotify, 555);
    ASSERT_EQ(g_facade->received.size(), 1u);
    // The source is the 4242 of the message head, not the 999 written in the body.
    EXPECT_EQ(g_facade->received[0].header.u64SrcId, 4242u);

    Session session;
    session.uSessionID = 555;
    session.header.u64SrcId = 4242;
    session.header.dwSrcAppPid = 11;
    session.header.dwSrcInstId = 12;
    session.strSrcPath = "/recv/a.txt";
    session.uSrcSize = 3;
    session.strServiceName = "Device";
    MessageFieldStore data;
    data.SetBytes(1, "biz");
    data.SetBytes(2, "wf");
    std::string bytes;
    data.SerializeToString(&bytes, false);
    session.bufServiceData = vx::stream(std::string_view(bytes));
    g_listener->OnSessionNew(session, {}, "");
    // The same object can be changed and announced again, because the callback takes the session
    // by value.
    session.uSessionID = 556;
    // For a service other than "Device" the data is not parsed: the service name becomes the
    // business name and the raw bytes become the "with file".
    session.strServiceName = "Other";
    session.bufServiceData = vx::stream(std::string_view("raw"));
    g_listener->OnSessionNew(session, {}, "");
    Settle();

    ASSERT_EQ(TheListener().senders.size(), 2u);
    const tag_st_sender_info& sender = TheListener().senders[0];
    EXPECT_EQ(sender.u64TargetId, 4242u);
    EXPECT_EQ(sender.stInstInfo.dwAppPid, 11u);
    EXPECT_EQ(sender.stInstInfo.dwInstId, 12u);
    // The engine's session supplies just the process and instance ids; a sum of 0 shows that the
    // other four were left empty.
    EXPECT_EQ(sender.stInstInfo.dwPlatform + sender.stInstInfo.dwOpenAppId + sender.stInstInfo.dwProductId +
                  sender.stInstInfo.dwSSOBid,
              0u);
    FileTransferSessionInfo info = Query(555);
    EXPECT_EQ(info.nTransferType, CC_In);
    EXPECT_STREQ(info.strFilePath, "/recv/a.txt");
    EXPECT_STREQ(info.strBussinessName, "biz");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.pWithFile), info.dwWithFileLen), "wf");
    info = Query(556);
    EXPECT_STREQ(info.strBussinessName, "Other");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.pWithFile), info.dwWithFileLen), "raw");

    // A session the peer only named goes after the long wait; the announced one stays.
    auto records = [] {
        size_t n = 0;
        core::RunOnMain([&] { n = GetFileTransferWraper()->RecordCount(); });
        return n;
    };
    // Counted relative to what is there already, since the sessions announced above keep their
    // records.
    const size_t before = records();
    receive(LiteTransfer::kSubCmdFtnNotify, 557);
    EXPECT_EQ(records(), before + 1);
    // Stops 1 ms short of the six hours, 21,600,000 ms, so that the next step lands exactly on the
    // limit.
    clock->Advance(CFileTransferWraper::kForgetUnannouncedMs - 1);
    EXPECT_EQ(records(), before + 1);
    clock->Advance(1);
    EXPECT_EQ(records(), before);
    // Session 555 was first named by a peer's message too, so its own wait has also run out by
    // now; being announced is what kept its record.
    EXPECT_STREQ(Query(555).strFilePath, "/recv/a.txt");
}

TEST_F(FileTransferWraperTest, AnEngineMessageThatCannotLeaveIsAnsweredAsTimedOut) {
    uint64_t id = 0;
    DeviceSdkApi::SendFileTo(77, MakeFile("s.bin", 1).c_str(), {}, "", &id);
    // The id belongs to a send, so the wrapper tries to deliver this notify to peer 77 instead of
    // keeping it as a file key.
    MsgCSBody notify = UploadNotify(id, "s.bin");
    g_operator->SendPbMsg(51, &notify);  // to the record's peer, over a core that is not signed in
    notify.vecFtnNotify[0].uSessionID = 12345;
    g_operator->SendPbMsg(52, &notify);  // a session nobody knows: no target
    MsgCSBody request;
    request.uMsgType = LiteTransfer::kMsgTypeFileServer;
    request.requestKind = LiteTransfer::kKindApplyDownload;
    g_operator->SendPbMsg(53, &request);
    // Long enough for each request still waiting for an answer to give up.
    clock->Advance(60000);
    std::map<uint32_t, MsgSCBody> replies;
    // The replies may come in any order, so they are sorted by cookie. A failed insertion would
    // mean that one request was answered twice.
    for (const auto& [cookie, reply] : g_facade->replies) EXPECT_TRUE(replies.emplace(cookie, reply).second);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[51], (MsgSCBody{.bTimeout = 1, .uMsgType = 529, .uMsgSubType = 7}));
    EXPECT_EQ(replies[52], (MsgSCBody{.bTimeout = 1, .uMsgType = 529, .uMsgSubType = 7}));
    EXPECT_EQ(replies[53], (MsgSCBody{.bTimeout = 1, .uMsgType = 838, .replyKind = 227}));

    // Answered on the calling thread, so nothing has to settle. The first item comes back with
    // status 4 and the second keeps its initial 0.
    LiteTransfer::ProgressItemList items(2);
    g_operator->OnGetSessionInfo(8, items);
    ASSERT_EQ(g_facade->infoReplies.size(), 1u);
    EXPECT_EQ(g_facade->infoReplies[0][0].dwStatus, 4u);
    EXPECT_EQ(g_facade->infoReplies[0][1].dwStatus, 0u);
}

}  // namespace

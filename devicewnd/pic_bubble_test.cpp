// The picture and video bubble on its own: what it shows by message and download, its menus, and
// where each command takes the medium (the host's recorders). Opening follows the open policy.
#include "devicewnd/pic_bubble.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "devicewnd/media_open_policy.h"
#include "devicewnd/testing/bubble_test_fixture.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_files.h"
#include "platform/host/host_records.h"
#include "platform/host/mv_string.h"
#include "platform/host/shell_recorder.h"
#include "plugin/nex_engine.h"

namespace devicewnd {
namespace {

using testing::BubbleTest;
using ui::testing::UiDriver;

// A valid picture: the host's own file icon.
std::string PictureBytes() {
    // Binary mode hands the PNG over byte for byte. A file that cannot be opened gives an empty
    // string here rather than a failure, so the tests that need a real picture are where it would
    // show.
    std::ifstream in(std::string(NEX_RESOURCES) + "/file.png", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// The length 16 is passed because the literal holds zero bytes (4 bytes, 8 characters, 4 zeros);
// read as a plain C string it would end at its first byte. The literal is split after \x18 because
// the following 'f' is a hex digit and would be drawn into the escape.
const std::string kVideoBytes = std::string("\0\0\0\x18" "ftypmp42\0\0\0\0", 16) + std::string(64, 'v');

class PicBubbleTest : public BubbleTest {
protected:
    void SetUp() override {
        BubbleTest::SetUp();
        // The temporary folder becomes the host's data folder before the receive folder is asked
        // for. create_directories then makes the missing parents too and accepts a folder that
        // already exists.
        host::SetHostDataFolder(data.Path());
        recv = Util::Convert::Utf8FromWS(plugin::EngineReceiveFolder());
        std::filesystem::create_directories(recv);
        host::ResetShellRecords();
    }
    std::wstring Put(const std::string& name, const std::string& bytes, const std::string& folder = "") {
        // The name is appended directly, so the folder must end in a slash. The last test cuts
        // that slash off again where it compares folder paths.
        const std::string path = (folder.empty() ? recv : folder) + name;
        // The unnamed stream is closed at the end of this statement, so the bytes are on disk
        // before a bubble is given the path.
        std::ofstream(path, std::ios::binary) << bytes;
        return Util::Convert::Utf8ToWS(path);
    }
    // A picture (1) or video (2) message with its paths; "" for a missing file.
    static CComPtr<IMVData> Media(uint32_t datatype, const std::wstring& media, const std::wstring& cover = L"",
                                  const wchar_t* guide = L"", const wchar_t* digest = L"") {
        CComPtr<IMVData> msg = BubbleTest::Msg(kMsgTypeStruct, 0);
        msg->SetDWord(kKeyDatatype, datatype);
        msg->SetStr(kKeyTitle, L"Door");
        msg->SetStr(kKeyMediaFilePath, media.c_str());
        msg->SetStr(kKeyCoverFilePath, cover.c_str());
        msg->SetStr(kKeyGuideWords, guide);
        msg->SetStr(kKeyDigest, digest);
        return msg;
    }
    static bool Visible(IRDElement* root, const wchar_t* part) {
        // Whatever is not "0" counts as visible, an empty attribute included. An expected false
        // therefore proves that the part was hidden explicitly.
        return BubbleTest::Attribute(root, part, L"visible") != L"0";
    }
    // A click as the framework raises it on a button.
    static void Click(IRDElement* root, const wchar_t* part) {
        CComPtr<IElementEventSource> events;
        CComPtr<IRDElement> button;
        // A failed ASSERT leaves this helper but not the calling test, which goes on without the
        // click.
        ASSERT_TRUE(SUCCEEDED(root->FindChild(part, IID_OF(IRDElement), button.ppv())) && button);
        button->QueryInterface(IID_OF(IElementEventSource), events.ppv());
        ASSERT_TRUE(events);
        events->RaiseEvent(4099, nullptr);
    }
    // Flattens the open menu into strings, so that one comparison checks order, wording and
    // enabled state together: a disabled "Collect" reads "Collect (off)". Without an open menu the
    // list is empty.
    static std::vector<std::wstring> MenuItems() {
        std::vector<std::wstring> items;
        CComPtr<IRDElement> menu = UiDriver::Find(L"menu");
        for (uint32_t i = 0; menu && i < menu->GetChildCount(); ++i) {
            CComPtr<IRDElement> item;
            CMVBSTR name;
            menu->GetChildAt(i, &item);
            item->GetName(&name);
            items.push_back(name.str() + (item->IsEnabled() ? L"" : L" (off)"));
        }
        return items;
    }

    vx::testing::ScopedTempDir data;
    std::string recv;
};

// Each row is judged straight after the bubble is built, with no download event in between. The
// height carries the recommendation's state: 217 without it, 234 with a digest of one line, 253
// with two.
TEST_F(PicBubbleTest, WhatItShowsFollowsTheMediumTheCoverAndTheRecommendation) {
    const std::wstring picture = Put("p.png", PictureBytes()), video = Put("v.mp4", kVideoBytes);
    const std::wstring cover = Put("c.png", PictureBytes());
    const std::wstring longDigest = L"The door was opened\nat 09:05 by a visitor";
    struct Case {
        const char* what;
        CComPtr<IMVData> msg;
        bool play, operate;
        int32_t height;
        std::wstring image;
    } cases[] = {
        {"a downloaded video shows the play button", Media(2, video), true, true, 217, video},
        {"a picture never does", Media(1, picture), false, true, 217, picture},
        {"a video still downloading does not", Media(2, L"", cover), false, false, 217, cover},
        {"guide words with a one-line digest", Media(1, picture, cover, L"see", L"short"), false, true, 234, cover},
        {"guide words with a two-line digest", Media(1, picture, L"", L"see", longDigest.c_str()), false, true, 253,
         picture},
        {"a digest without guide words is not shown", Media(1, picture, L"", L"", longDigest.c_str()), false, true,
         217, picture},
    };
    UiDriver::OnMain([&] {
        for (const Case& c : cases) {
            CComPtr<CNEXMsgBubble> bubble = Bubble(c.msg);
            IRDElement* root = bubble->GetElement();
            EXPECT_EQ(Visible(root, L"PlayBtn"), c.play) << c.what;
            EXPECT_EQ(Visible(root, L"OperateFrame"), c.operate) << c.what;
            // The progress frame and the operate frame exclude each other, so one expected value
            // serves both.
            EXPECT_EQ(Visible(root, L"ProgressFrame"), !c.operate) << c.what;
            // 217 is the height without a recommendation line, so a different height must go with
            // a visible one.
            EXPECT_EQ(Visible(root, L"IDC_Recommend"), c.height != 217) << c.what;
            EXPECT_EQ(Attribute(root, L"MSGBUBBLE_PIC", L"size"), L"230," + std::to_wstring(c.height)) << c.what;
            EXPECT_EQ(Attribute(root, L"ImageView", L"image"), c.image) << c.what;
            EXPECT_EQ(Attribute(root, L"IDC_Title", L"text"), L"Door") << c.what;
            bubble->Destroy();
        }
    });
}

TEST_F(PicBubbleTest, AFailedMediumKeepsTheCoverOnDiskAndOffersARetry) {
    const std::wstring cover = Put("c.png", PictureBytes());
    UiDriver::OnMain([&] {
        CComPtr<CNEXMsgBubble> bubble = Bubble(Media(1, L"", cover));
        CComPtr<IMVData> result, progress;
        Util::Data::CreateMVData(&progress);
        // 0.426 is 42.6 percent and the bar is expected to show 42: the fraction is cut off, where
        // rounding would give 43.
        progress->SetDouble("progress", 0.426);
        bubble->OnProgress(progress, false);
        EXPECT_EQ(Attribute(bubble->GetElement(), L"FileProgress", L"progress"), L"42");
        Util::Data::CreateMVData(&result);
        // A result of 1 plays the failed download; the false passed with it says that the medium
        // failed and not its cover. The cover must stay in view while cancel gives way to retry.
        result->SetDWord("result", 1);
        bubble->OnOperateResult(result, false);
        IRDElement* root = bubble->GetElement();
        EXPECT_EQ(Attribute(root, L"ImageView", L"image"), cover);
        EXPECT_TRUE(Visible(root, L"RetryBtn"));
        EXPECT_FALSE(Visible(root, L"CancelBtn"));
        bubble->Destroy();
    });
}

TEST_F(PicBubbleTest, TheButtonMenuLeavesOutOpenAndCopyAndAVideoCannotBeCollected) {
    const std::wstring picture = Put("p.png", PictureBytes()), video = Put("v.mp4", kVideoBytes);
    // The full list belongs to a right click on a picture. The button's menu starts at "Save
    // as...", without the three entries before it, and a video's menu lacks "Collect".
    const std::vector<std::wstring> full = {L"Open", L"Open folder", L"Copy", L"Save as...", L"Collect",
                                            L"Upload to Ostrevan", L"Upload to Talvo", L"-", L"Delete"};
    struct Case {
        const char* what;
        CComPtr<IMVData> msg;
        bool fromButton;
        std::vector<std::wstring> items;
    } cases[] = {
        {"right click on a picture", Media(1, picture), false, full},
        {"the button on a picture", Media(1, picture), true,
         {L"Save as...", L"Collect", L"Upload to Ostrevan", L"Upload to Talvo", L"-", L"Delete"}},
        {"right click on a video", Media(2, video), false,
         {L"Open", L"Open folder", L"Copy", L"Save as...", L"Upload to Ostrevan", L"Upload to Talvo", L"-",
          L"Delete"}},
        {"a picture still missing", Media(1, L""), true,
         {L"Save as... (off)", L"Collect (off)", L"Upload to Ostrevan (off)", L"Upload to Talvo (off)", L"-",
          L"Delete"}},
    };
    UiDriver::OnMain([&] {
        for (const Case& c : cases) {
            CComPtr<CNEXMsgBubble> bubble = Bubble(c.msg);
            // A failed ASSERT returns from the lambda, so the remaining rows are not run; EXPECT
            // below lets them continue.
            ASSERT_TRUE(bubble->ShowMenu({1, 1}, c.fromButton)) << c.what;
            EXPECT_EQ(MenuItems(), c.items) << c.what;
            bubble->Destroy();
        }
    });
}

// Only a file inside the receive folder whose bytes are of the message's kind is opened; anything
// else is shown in its folder.
TEST_F(PicBubbleTest, OpenGoesToTheViewerOrTheOpenerOnlyForWhatThePolicyAllows) {
    vx::testing::ScopedTempDir outside;
    const std::wstring picture = Put("p.png", PictureBytes()), video = Put("v.mp4", kVideoBytes);
    // The extensions fit the message's kind and the bytes do not. The false picture holds valid
    // video bytes, so being some known medium is not enough: the bytes must match the kind asked
    // for.
    const std::wstring fakeVideo = Put("fake.mp4", "#!/bin/sh\necho hi\n"), fakePicture = Put("fake.png", kVideoBytes);
    // This file has proper video bytes, which leaves its place outside the receive folder as the
    // one reason to refuse it.
    const std::wstring away = Put("away.mp4", kVideoBytes, outside.Path() + "/");
    struct Case {
        const char* what;
        uint32_t datatype;
        std::wstring path;
        std::vector<host::ShellRequest> shell;
        bool viewer;
    } cases[] = {
        {"a video", 2, video, {{L"open", {video}}}, false},
        {"a picture", 1, picture, {}, true},
        {"a video whose bytes are no video", 2, fakeVideo,
         {{L"select", {Util::Convert::Utf8ToWS(recv.substr(0, recv.size() - 1))}}}, false},
        {"a picture whose bytes are no picture", 1, fakePicture,
         {{L"select", {Util::Convert::Utf8ToWS(recv.substr(0, recv.size() - 1))}}}, false},
        {"a video outside the receive folder", 2, away, {{L"select", {Util::Convert::Utf8ToWS(outside.Path())}}},
         false},
    };
    for (const Case& c : cases) {
        // The shell records are emptied and a new viewer recorder is registered for every row, so
        // the counts below belong to one click.
        host::ResetShellRecords();
        CComPtr<host::FileUploadService> viewer(new host::FileUploadService);
        context->RegisterService(IFileUploadService::kIid, viewer.get());
        // The lambda captures by reference and its effects are checked right after the call, so
        // the test relies on OnMain returning after the body has run.
        UiDriver::OnMain([&] {
            CComPtr<CNEXMsgBubble> bubble = Bubble(Media(c.datatype, c.path));
            Click(bubble->GetElement(), L"IDC_Open");
            bubble->Destroy();
        });
        // The whole list is compared: for the allowed picture it must be empty, as the viewer gets
        // the file and the shell gets nothing.
        EXPECT_EQ(host::RecordedShellRequests(), c.shell) << c.what;
        // ASSERT rather than EXPECT, because the next line reads element 0 and must not run on an
        // empty list.
        ASSERT_EQ(viewer->Recorded().size(), c.viewer ? 1u : 0u) << c.what;
        if (c.viewer) EXPECT_EQ(viewer->Recorded()[0].path, c.path) << c.what;
    }
}

}  // namespace
}  // namespace devicewnd

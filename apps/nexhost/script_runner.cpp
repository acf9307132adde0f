/*
 * Runs parsed steps one after another against the host and prints what each one showed. Prepare
 * turns a step into an Action: Run calls its act until that returns an empty string, then its
 * observe in each round until the expected text is there, or gone for a negated step. State
 * carries what later steps need: the device window, the camera session, and marks taken before an
 * act that part old results from new ones. The free functions turn windows, files and history
 * answers into the text that is matched. Work on windows and sessions goes through OnMain;
 * printing stays on the caller's thread.
 */
#include "apps/nexhost/script_runner.h"

#include <algorithm>
#include <cinttypes>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "apps/nexhost/engine_subscribers.h"
#include "camera/av_session.h"
#include "camera/testing/recording_session_observer.h"
#include "devicewnd/print_task.h"
#include "platform/base/clock.h"
#include "platform/host/buddy_chat.h"
#include "platform/host/host_files.h"
#include "platform/host/host_records.h"
#include "platform/host/message_history.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_string.h"
#include "platform/host/shell_recorder.h"
#include "platform/host/ui/box_script.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/element_dump.h"
#include "platform/host/ui/element_painter.h"
#include "platform/host/ui/window_list.h"
#include "plugin/device_list_provider.h"
#include "plugin/host_context.h"

namespace apps {
namespace {

constexpr const wchar_t* kDeviceWindow = L"NEXMainWnd";
constexpr const wchar_t* kConversation = L"NEXMsgRichEdit";
constexpr int32_t kInputDialogOk = 0;  // the rename dialog's OK
constexpr RDRect kVideoRect = {0, 0, 640, 480};  // the camera session's video, as its page sizes it

// The callers' blocks capture locals by reference and the results are read right after the call,
// so the block must have finished when this returns.
void OnMain(const std::function<void()>& block) { Util::Misc::RunOnMainLoop(block); }

std::string Narrow(const std::wstring& text) { return Util::Convert::Utf8FromWS(text); }

// The descendant of `root` at a path of names ("d_1/DelAuthBtn"); null when there is none.
ui::Element* Descendant(ui::Element* root, const std::wstring& path) {
    // Walks one name per turn: for "d_1/DelAuthBtn" the first turn takes characters 0 to 2, the
    // second 4 to 13, and start is then 15, past the length of 14, which ends the loop. A name
    // that is not found makes `at` null and ends it too. The result is a plain pointer that keeps
    // nothing alive.
    ui::Element* at = root;
    for (size_t start = 0; at && start <= path.size();) {
        // With no further slash find gives npos, the largest value, so min picks the end of the
        // path.
        const size_t end = std::min(path.find(L'/', start), path.size());
        CComPtr<IRDElement> child;
        at->FindChild(path.substr(start, end - start).c_str(), IID_OF(IRDElement), child.ppv());
        at = ui::Element::From(child);
        start = end + 1;
    }
    return at;
}

// When several open windows share the name, the last one in the list is returned. The pointer is
// not owned, so it is for use within the current main-loop block.
ui::Element* OpenWindow(const std::wstring& name) {
    ui::Element* found = nullptr;
    for (const CComPtr<ui::Element>& window : ui::OpenWindows()) {
        if (window->Name() == name) found = window.get();
    }
    return found;
}

// Compares by identity, and null counts as closed. State's own references keep a closed window's
// object alive, so a non-null window alone does not tell that it is still open; the steps ask here
// first.
bool IsOpen(ui::Element* window) {
    const std::vector<CComPtr<ui::Element>> open = ui::OpenWindows();
    return window && std::find(open.begin(), open.end(), window) != open.end();
}

// A missing element reads as empty text, so callers can pass Descendant's result straight in.
std::wstring TextOf(ui::Element* element) {
    CMVBSTR text;
    if (element) element->AsElement()->GetText(&text);
    return text.str();
}

bool Shown(ui::Element* element) { return element && element->IsShown(); }

// The conversation as a person reads it, one line per item from the top.
std::vector<std::string> Conversation(ui::Element* window) {
    std::vector<std::string> lines;
    // A null window, which callers pass for a closed one, gives no lines at all.
    ui::Element* view = window ? Descendant(window, kConversation) : nullptr;
    for (uint32_t i = 0; view && i < view->AsElement()->GetChildCount(); ++i) {
        CComPtr<IRDElement> child;
        view->AsElement()->GetChildAt(i, &child);
        ui::Element* item = ui::Element::From(child);
        const bool error = Shown(Descendant(item, L"ErrorIcon"));
        std::string line;
        // An item's kind is told by the parts it contains, and the first match decides, so the
        // order of these tests matters: an item with both an ERRORINFO and a Text part is a "time"
        // line. An item with none of the parts still gets a line, which keeps the count equal to
        // the items shown.
        if (ui::Element* time = Descendant(item, L"ERRORINFO")) {
            line = "time " + Narrow(TextOf(time));
        } else if (ui::Element* link = Descendant(item, L"HistoryLink")) {
            line = "link " + Narrow(TextOf(link));
        } else if (Descendant(item, L"MSGBUBLLE_RICH_AUDIO")) {
            line = "voice " + Narrow(TextOf(Descendant(item, L"static_time")));
            if (Shown(Descendant(item, L"image_redPt"))) line += " unread";
            if (Shown(Descendant(item, L"image_play"))) line += " playing";
        } else if (Descendant(item, L"MSGBUBBLE_PIC")) {
            line = "picture";
        } else if (ui::Element* text = Descendant(item, L"Text")) {
            line = "text " + Narrow(TextOf(text));
        } else {
            line = "other";
        }
        lines.push_back(error ? line + " (error)" : line);
    }
    return lines;
}

// The last item of the conversation that holds `part`, and that part.
ui::Element* LastWith(ui::Element* window, const std::wstring& part, const std::wstring& target) {
    ui::Element* view = window ? Descendant(window, kConversation) : nullptr;
    // The test comes before the decrement, so with three children the loop visits 2, 1 and 0 and
    // then ends without the unsigned index wrapping. Only the newest item with `part` is
    // considered: when it lacks `target` the result is null and older items are not tried.
    for (uint32_t i = view ? view->AsElement()->GetChildCount() : 0; i-- > 0;) {
        CComPtr<IRDElement> child;
        view->AsElement()->GetChildAt(i, &child);
        ui::Element* item = ui::Element::From(child);
        if (Descendant(item, part)) return Descendant(item, target);
    }
    return nullptr;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// A folder that does not exist gives an empty set, because the error_code form of the iterator
// does not throw. Comparing two such sets shows which files appeared in between.
std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> files;
    std::error_code error;
    if (folder.empty()) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) files.insert(entry.path().string());
    return files;
}

// The file a host path names.
std::string RealPath(const std::string& hostPath) {
    return Narrow(::FS::ConvertToPureFile(Util::Convert::Utf8ToWS(hostPath)));
}

// Only a regular file counts, not a folder; an error while asking counts as no.
bool Exists(const std::string& file) {
    std::error_code error;
    return !file.empty() && std::filesystem::is_regular_file(file, error);
}

// ffprobe's summary of a recording's streams, when ffprobe is on the PATH; empty otherwise.
std::string StreamSummary(const std::string& file) {
    // Probing first keeps a shell error out of the summary where ffprobe is missing. The
    // recording's own line does not depend on it, only the stream details under it.
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) return {};
    const std::string command = "ffprobe -v error -show_entries stream=codec_type,codec_name,width,height "
                                "-show_entries format=format_name -of compact=p=0 '" + file + "' 2>&1";
    std::string summary;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) summary += "ffprobe: " + std::string(buffer);
        ::pclose(pipe);
    }
    return summary;
}

// Writes the step back much as it stood in the script, for the progress and error lines: an
// argument with a blank gets its quotes again, as in rename 42 "Front porch".
std::string Quoted(const ScriptStep& step) {
    std::string text = step.verb;
    for (const std::string& arg : step.args) text += arg.find(' ') == std::string::npos ? " " + arg : " \"" + arg + "\"";
    return text;
}

// One answer of the history about a device's conversation: a line per file message, oldest first
// ("file doc.pdf, data type 1, status 6, session 31"), and the session id of the newest send
// message that failed (status 6), the one whose bubble shows the error icon that sends it again.
// Main loop only.
class StoredFiles final : public com::HostObject<IHistoryAnswerSink> {
public:
    HRESULT OnHistoryAnswer(int32_t code, IMVData* data) override {
        // Set before the answer is looked at, so a failed or empty answer also counts as answered
        // and StoredConversation can go on to its next question.
        m_bAnswered = true;
        CComPtr<IMVArray> bags;
        if (code != kMessages || !data || FAILED(data->GetArray("pDataInfoList", &bags)) || !bags) return S_OK;
        for (uint32_t i = bags->GetCount(); i-- > 0;) {  // the answer is newest first
            CComPtr<IMVData> msg;
            uint32_t type = 0, dataType = 0;
            int32_t status = 0;
            uint64_t session = 0;
            // Messages of other types, and those whose type cannot be read, are passed over
            // without a line.
            if (FAILED(bags->GetItem(i, &msg)) || !msg || FAILED(msg->GetDWord(devicewnd::kKeyType, &type)) ||
                type != devicewnd::kMsgTypeFile)
                continue;
            msg->GetDWord(devicewnd::kKeyDatatype, &dataType);
            msg->GetInt(devicewnd::kKeyStatus, &status);
            msg->GetUInt64(devicewnd::kKeySessionID, &session);
            m_strLines += "file " + Narrow(Util::Data::GetMVDataStr(msg, devicewnd::kKeyFileName).str()) +
                          ", data type " + std::to_string(dataType) + ", status " + std::to_string(status) +
                          ", session " + std::to_string(session) + "\n";
            // The loop runs from oldest to newest and overwrites, so with failed sends of sessions
            // 31 and then 35 the value left is 35. Zero means that none failed.
            if (dataType == 1 && status == kSendFailed) m_u64Failed = session;
        }
        return S_OK;
    }
    bool Answered() const { return m_bAnswered; }
    const std::string& Lines() const { return m_strLines; }
    uint64_t FailedSession() const { return m_u64Failed; }

private:
    static constexpr int32_t kSendFailed = 6;
    bool m_bAnswered = false;
    std::string m_strLines;
    uint64_t m_u64Failed = 0;
};

// Puts the prefix before each line, also before a last one without a line break: "a\nb" and
// "a\nb\n" both print two lines, and empty text prints nothing.
void PrintPrefixed(std::FILE* out, const char* prefix, const std::string& text) {
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        std::fprintf(out, "%s%s\n", prefix, text.substr(start, end - start).c_str());
    if (start < text.size()) std::fprintf(out, "%s%s\n", prefix, text.substr(start).c_str());
}

}  // namespace

struct ScriptRunner::State {
    // What a step shows: its line, and the dump it read (matched together).
    struct Outcome {
        std::string line;
        std::string detail;
        bool dump = false;  // the detail is the contact list's or the window's dump, shown as such
    };
    // Built once by Prepare and called over many rounds by Run. Both functions hold a pointer to
    // State, so an Action must not outlive it, and they keep copies of the arguments they use.
    struct Action {
        // Acts once it can: empty when it acted, else what it still waits for.
        std::function<std::string()> act;
        // Called only after act has succeeded, and possibly many times, so it should read and not
        // change what the step did.
        std::function<Outcome()> observe;
    };

    // Used again in the destructor, so the host has to outlive the runner.
    ScriptHost& host;
    std::FILE* out;
    std::string snapshots;
    size_t pictures = 0;
    CComPtr<ui::Element> window;  // the device window the steps act in
    std::map<uint32_t, CComPtr<ui::Element>> entryWindows;  // the window each entry opened
    // What was printed last; ShowChanges compares with these so that an unchanged dump is not
    // printed after every step.
    std::string shownContacts, shownWindow, shownDetail;
    std::set<std::string> wavsBefore;
    CComPtr<MsgComeSubscriber> messages{new MsgComeSubscriber};
    size_t announced = 0;  // messages heard before the device was asked to send
    CComPtr<MiniFileSubscriber> uploads{new MiniFileSubscriber};
    size_t uploadsBefore = 0;  // small-file results heard before a print step acted
    uint64_t printCookie = 0;  // the upload the print step started
    CComPtr<StoredFiles> storedAsked, storedShown;  // the printer's stored conversation
    camera::testing::RecordingSessionObserver observer;
    CComPtr<ui::Element> video;
    CComPtr<INEXAVSession> session;
    size_t captures = 0;  // capture results before the snapshot step asked
    // True from a successful StartRecord until the time is up; it tells the repeated calls of
    // camera-record's act that the recording is already under way.
    bool recording = false;
    uint32_t recordStart = 0;  // the tick count at the recording's start
    std::string recorded, recordedStreams;

    // Both subscribers listen from construction to destruction, whatever step runs. Their lists
    // therefore hold results of earlier steps too, and a step has to note the list's size before
    // it acts and read only from there.
    State(ScriptHost& h, std::FILE* o, std::string s) : host(h), out(o), snapshots(std::move(s)) {
        host.Services().Context()->SubscribeHostEvent(IID_OF(IDeviceMsgEvents), GUID_NULL, nullptr,
                                                      static_cast<IDeviceMsgEvents*>(messages.get()));
        host.Services().Context()->SubscribeHostEvent(IID_OF(NEXFileTransferEvents), GUID_NULL, nullptr,
                                                      static_cast<NEXFileTransferEvents*>(uploads.get()));
    }
    ~State() {
        // Everything is let go on the main loop, where the steps used it. The session is stopped
        // and released first, while the view it draws into and the observer it reports to still
        // exist; the observer is a member and goes after this body.
        OnMain([this] {
            host.Services().Context()->UnsubscribeHostEvent(IID_OF(IDeviceMsgEvents),
                                                            static_cast<IDeviceMsgEvents*>(messages.get()));
            host.Services().Context()->UnsubscribeHostEvent(IID_OF(NEXFileTransferEvents),
                                                            static_cast<NEXFileTransferEvents*>(uploads.get()));
            if (session) session->Stop();
            session.Release();
            video.Release();
            window.Release();
            entryWindows.clear();
        });
    }

    // Each device of the plug-in's list, in the engine's order; none when the plug-in has no list.
    void ForEachDevice(const std::function<void(const plugin::DeviceItem&)>& visit) const {
        // The list belongs to the provider and is only borrowed, so the visits happen while the
        // provider is still held. A failed query simply means no visits.
        CComPtr<IDeviceListProvider> provider;
        const std::vector<plugin::DeviceItemPtr>* items = nullptr;
        if (SUCCEEDED(host.Services().Context()->QueryHostService(plugin::service::kDeviceList,
                                                                 IID_OF(IDeviceListProvider), provider.ppv())) &&
            provider && SUCCEEDED(provider->GetItemList(&items)) && items) {
            for (const plugin::DeviceItemPtr& item : *items) visit(*item.get());
        }
    }
    // The device list, a line per device.
    std::string Devices() const {
        std::string lines;
        ForEachDevice([&](const plugin::DeviceItem& item) { lines += "device " + std::to_string(item.m_u64Din) + "\n"; });
        return lines;
    }
    // The contact entry of a device named by its id or by the name its entry shows; 0 when none.
    uint32_t EntryUin(const std::string& name) const {
        // Digits alone are read as a device id and are not compared with the names entries show.
        // Both paths give 0 when nothing fits, which callers turn into a wait, since the entry may
        // appear in a later round.
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
            const uint64_t din = std::strtoull(name.c_str(), nullptr, 10);
            uint32_t found = 0;
            ForEachDevice([&](const plugin::DeviceItem& item) {
                // The device must have its contact entry as well; being in the device list alone
                // is not enough to open it.
                if (item.m_u64Din == din && host.Contacts().Entries().count(item.m_dwUin)) found = item.m_dwUin;
            });
            return found;
        }
        for (const auto& [uin, entry] : host.Contacts().Entries()) {
            // The first text wins over the nickname, so after a rename a script has to use the
            // name the entry shows now.
            const std::wstring& shown = entry.firstText.empty() ? entry.nickname : entry.firstText;
            if (Narrow(shown) == name) return uin;
        }
        return 0;
    }
    Outcome ContactsOutcome() const {
        // The flag marks the detail as a dump: it takes part in the match, but Run does not pass
        // it on for printing, since ShowChanges prints the dumps itself.
        return {std::to_string(host.Contacts().Entries().size()) + " entries", host.Contacts().Dump(), true};
    }
    Outcome WindowOutcome() const {
        if (!IsOpen(window)) return {"no device window open", ""};
        return {"device window open", ui::DumpElement(window->AsElement()), true};
    }
    Outcome ConversationOutcome() const {
        const std::vector<std::string> lines = Conversation(IsOpen(window) ? window.get() : nullptr);
        return {std::to_string(lines.size()) + " items", Lines(lines)};
    }
    // Clicks the element at `path` of the device window once it is there and shown.
    // `answers` queues the boxes' answers the click will ask for, once the element is there.
    std::function<std::string()> ClickInWindow(std::wstring path, std::function<void()> answers = {}) const {
        // The path is looked up again at each try, so an element that appears or is rebuilt
        // between two rounds is found.
        return [this, path, answers] {
            return Click(IsOpen(window) ? Descendant(window, path) : nullptr, path, answers);
        };
    }
    static std::string Click(ui::Element* target, const std::wstring& what, const std::function<void()>& answers = {}) {
        // Tested before `answers` runs, so rounds that still wait for the element queue nothing
        // that a later box would wrongly take.
        if (!Shown(target)) return "waiting for " + Narrow(what) + " to show";
        if (answers) answers();
        return SUCCEEDED(target->InputClick()) ? "" : Narrow(what) + " refused the click";
    }
    // The line has the state at this moment, the detail each state the observer heard since its
    // list was last cleared. A script can thus still match a state that came and went between two
    // rounds.
    Outcome SessionOutcome() const {
        uint32_t state = 0;
        if (session) session->GetState(&state);
        std::string states;
        for (const std::string& s : observer.states) states += (states.empty() ? "" : " ") + s;
        return {session ? "state " + std::to_string(state) : "no session", "states " + states};
    }

    // A snapshot's result, its BMP and the video's PNG beside it.
    Outcome SnapshotOutcome() const {
        // `captures` is the number of results before the step asked, so an older snapshot cannot
        // pass for this one.
        if (observer.captures.size() <= captures) return {"no capture result yet", ""};
        const std::string& last = observer.captures.back();
        // The text is the result, a colon and the path. Splitting at the first colon leaves any
        // later ones in the path: "0:/pics/a:b.bmp" gives "0" and "/pics/a:b.bmp".
        const size_t colon = last.find(':');
        const std::string path = RealPath(last.substr(colon + 1));
        std::string line = "capture " + last.substr(0, colon) + " " + path +
                           (Exists(path) ? ", the file there" : ", no such file");
        const std::string png = std::filesystem::path(path).replace_extension(".png").string();
        // The observer runs every round, so the PNG is drawn only when it is not there yet; the
        // later rounds find the file and just name it.
        if (!path.empty() && (Exists(png) || SUCCEEDED(ui::DrawToPng(video->AsElement(), png)))) line += ", PNG " + png;
        return {line, ""};
    }
    // The share card's result in the chat with `peer`, and the device list as the host shows it.
    Outcome ShareOutcome(const std::string& peer) const {
        // A chat window that is not open reads as no card. The device list goes along as detail,
        // so one step can expect either the card's new text or the device that was accepted.
        ui::Element* chat = OpenWindow(host::BuddyChats::WindowName(std::strtoull(peer.c_str(), nullptr, 10)));
        ui::Element* link = chat ? Descendant(chat, L"oper_access") : nullptr;
        std::string line = link ? "card link " + Narrow(TextOf(link)) : "no share card";
        const std::vector<std::wstring> written =
            host.Services().Chats() ? host.Services().Chats()->Written() : std::vector<std::wstring>();
        if (!written.empty()) line += ", " + Narrow(written.back());
        return {line, Devices()};
    }
    CComPtr<INEXPrinterTaskMgr> Printers() const {
        CComPtr<INEXPrinterTaskMgr> printers;
        host.Services().Context()->QueryHostService(INEXPrinterTaskMgr::kIid, INEXPrinterTaskMgr::kIid, printers.ppv());
        return printers;
    }
    // The newest answer about the device's stored conversation (null before the first); a new
    // question goes out once the last one is answered, so a later reading sees later changes. The
    // device windows show no printer: its conversation is read where the host keeps it.
    const StoredFiles* StoredConversation(uint64_t din) {
        // The first call asks and returns null. A later call that finds the answer moves it to
        // storedShown, which empties storedAsked, and so asks again straight away; until that
        // answer comes the previous one is returned.
        if (storedAsked && storedAsked->Answered()) storedShown = std::exchange(storedAsked, nullptr);
        CComPtr<IHistoryStore> store;
        CComPtr<StoredFiles> question(new StoredFiles);
        // storedAsked is set only when the store opened and took the question, so after a failure
        // the next call simply tries again.
        if (!storedAsked && host.Services().History() &&
            SUCCEEDED(host.Services().History()->OpenStore(L"nexdevice", std::to_wstring(din).c_str(), &store)) &&
            store && SUCCEEDED(store->QueryMsg(UINT64_MAX, 0xFFFFFFFF, 1, question))) {
            storedAsked = question;
        }
        return storedShown.get();
    }
    // A print step acts: what was heard and read before it is no outcome of it.
    void StartPrintReading() {
        // Has to run before the task is added or sent again, so that a result heard during that
        // very call still counts. A question still under way loses its reference here, and its
        // late answer is read by nobody.
        uploadsBefore = uploads->Heard().size();
        storedAsked.Release();
        storedShown.Release();
    }
    // The first small-file result heard since the print step acted (of `cookie` unless 0), with the
    // printer's stored conversation: which upload the task's message now follows, and its status.
    Outcome PrintOutcome(uint64_t din, uint64_t cookie) {
        const std::vector<std::string> heard = uploads->Heard();
        for (size_t i = uploadsBefore; i < heard.size(); ++i) {
            uint64_t ended = 0;
            int result = 0;
            // Both numbers must be read, which passes over other kinds of lines.
            // "OnMiniFileTransferComplete(31,0," gives 31 and 0 and so "upload 31 ended with 0";
            // with a cookie of 35 that line would be skipped.
            if (std::sscanf(heard[i].c_str(), "OnMiniFileTransferComplete(%" SCNu64 ",%d,", &ended, &result) != 2 ||
                (cookie != 0 && ended != cookie))
                continue;
            // The history is asked only once the upload has ended. The detail is therefore empty
            // at first, and a script that expects a status is matched in a later round.
            const StoredFiles* stored = StoredConversation(din);
            return {"upload " + std::to_string(ended) + " ended with " + std::to_string(result),
                    stored ? stored->Lines() : ""};
        }
        return {"no upload result yet", ""};
    }
    // An operation's failure as what the step still waits for; it does not go away.
    static std::string Call(HRESULT hr, const char* operation) {
        // E_FAIL from Start reads "Start answered 0x80004005". Any success code gives the empty
        // string that tells Run the step has acted, and that includes S_FALSE.
        char text[64];
        std::snprintf(text, sizeof text, "%s answered 0x%08X", operation, static_cast<unsigned>(hr));
        return SUCCEEDED(hr) ? std::string() : std::string(text);
    }

    // Only builds the two functions and does nothing to the host yet. Arguments are read by index
    // without a check, because ParseScript has already refused lines with too few of them.
    Action Prepare(const ScriptStep& step) {
        // For steps that only read: there is nothing to do, so observing starts in the first
        // round.
        const auto always = [] { return std::string(); };
        const std::string& verb = step.verb;
        const std::vector<std::string>& a = step.args;
        if (verb == "sign-in") return {always, [this] {
            const std::string login = host.LoginResult();
            return Outcome{login.empty() ? "no login result yet" : login, ""};
        }};
        if (verb == "contacts") return {always, [this] { return ContactsOutcome(); }};
        if (verb == "account") return {[this, online = a[0] == "online"] {
            // The parser checks the number of words, not the word itself, so anything other than
            // "online" is taken as offline.
            host.Contacts().SetAccountStatus(online ? 10 : 20);
            return std::string();
        }, [this] { return ContactsOutcome(); }};
        if (verb == "open") return {[this, name = a[0]] {
            const uint32_t uin = EntryUin(name);
            if (uin == 0) return "waiting for an entry of " + name;
            // Taken before the entry is opened: the device window that is in the list afterwards
            // but not in this one is the window this step opened.
            const std::vector<CComPtr<ui::Element>> before = ui::OpenWindows();
            bool handled = false;
            host.Contacts().Open(uin, &handled);
            window.Release();
            for (const CComPtr<ui::Element>& w : ui::OpenWindows()) {
                if (w->Name() == kDeviceWindow && std::find(before.begin(), before.end(), w) == before.end()) window = w;
            }
            // An entry whose window is open raises it.
            if (!window && IsOpen(entryWindows[uin])) window = entryWindows[uin];
            // When neither a new nor a remembered window was found this stores null, and the
            // outcome then says that no device window is open.
            entryWindows[uin] = window;
            return std::string();
        }, [this] { return WindowOutcome(); }};
        if (verb == "tab") {
            static const std::map<std::string, std::wstring> kTabs = {
                {"messages", L"TabBtn_MSG"}, {"monitor", L"TabBtn_MONITOR"}, {"settings", L"TabBtn_SET"},
                {"members", L"TabBtn_AUTH"}};
            const auto it = kTabs.find(a[0]);
            // A word that is not in the table is used as the element's own name, so the step waits
            // for an element of that name to show.
            return {ClickInWindow(it == kTabs.end() ? Util::Convert::Utf8ToWS(a[0]) : it->second),
                    [this] { return WindowOutcome(); }};
        }
        if (verb == "windows") return {always, [] {
            std::string captions;
            size_t count = 0;
            for (const CComPtr<ui::Element>& w : ui::OpenWindows()) {
                CComPtr<IRDWindow> shown;
                CMVBSTR caption;
                // Other windows, such as menus and chats, are not counted, nor is an element that
                // does not offer the window interface.
                if (w->Name() != kDeviceWindow || FAILED(w->AsElement()->QueryInterface(IID_OF(IRDWindow), shown.ppv())))
                    continue;
                shown->GetCaption(&caption);
                captions += "window \"" + Narrow(caption.str()) + "\"\n";
                ++count;
            }
            return Outcome{std::to_string(count) + " device windows open", captions};
        }};
        if (verb == "read") return {always, [this] { return ConversationOutcome(); }};
        if (verb == "history") return {ClickInWindow(std::wstring(kConversation) + L"/HistoryLink"),
                                       [this] { return ConversationOutcome(); }};
        if (verb == "device-sends") return {[this, din = std::strtoull(a[0].c_str(), nullptr, 10), text = a[1]] {
            // Noted before the order goes out, so a message that arrives at once lies behind the
            // mark.
            announced = messages->Heard().size();
            return host.DeviceSends(din, text) ? "" : "the back end did not take the order";
        }, [this, text = a[1]] {
            const std::vector<std::string> heard = messages->Heard();
            std::string came = "its message did not come yet";
            for (size_t i = announced; i < heard.size(); ++i) {
                // Only messages that hold the text count, and the last of them is the one named.
                // The conversation goes along as detail, so the same step can also expect the
                // bubble.
                if (heard[i].find(text) != std::string::npos) came = "its message came: " + heard[i];
            }
            return Outcome{came, ConversationOutcome().detail};
        }};
        if (verb == "play-voice") return {[this] {
            // Listed anew at each try, right before the click, so that only a file written after
            // the click is reported as the WAV.
            wavsBefore = FilesIn(host.SpeechFolder());
            return Click(IsOpen(window) ? LastWith(window, L"MSGBUBLLE_RICH_AUDIO", L"BubbleBackground") : nullptr,
                         L"a voice bubble");
        }, [this] {
            std::string written;
            for (const std::string& file : FilesIn(host.SpeechFolder())) {
                if (!wavsBefore.count(file)) written = std::filesystem::path(file).filename().string();
            }
            return Outcome{written.empty() ? "the WAV is not there yet" : "WAV written " + written,
                           ConversationOutcome().detail};
        }};
        if (verb == "open-picture") return {[this] {
            return Click(IsOpen(window) ? LastWith(window, L"MSGBUBBLE_PIC", L"IDC_Open") : nullptr,
                         L"a picture's open button");
        }, [this] {
            // The viewer takes a picture; what it cannot show, the shell shows in its folder.
            const auto opened = host.Services().FileUpload()->Recorded();
            if (!opened.empty()) return Outcome{"opened in the viewer " + Narrow(opened.back().path), ""};
            const std::vector<host::ShellRequest> shell = host::RecordedShellRequests();
            if (shell.empty() || shell.back().argv.empty()) return Outcome{"nothing opened", ""};
            return Outcome{"the shell was asked to " + Narrow(shell.back().verb) + " " + Narrow(shell.back().argv[0]), ""};
        }};
        if (verb == "rename") return {[this, name = a[0], to = a[1]] {
            const uint32_t uin = EntryUin(name);
            bool handled = false;
            if (uin == 0) return "waiting for an entry of " + name;
            if (FAILED(host.Contacts().ShowMenu(uin, &handled))) return std::string("the entry shows no menu");
            ui::Element* menu = OpenWindow(L"menu");
            if (!menu) return std::string("the entry shows no menu");
            // Name and answer have to be queued before the menu item is chosen, because the dialog
            // it opens takes them from there.
            ui::BoxScript::QueueInputText(Util::Convert::Utf8ToWS(to));
            ui::BoxScript::QueueAnswer(kInputDialogOk);
            return SUCCEEDED(menu->ChooseItem(L"IDS_NEX_CHANGEREMARK")) ? std::string() : std::string("the menu has no rename");
        }, [this] { return ContactsOutcome(); }};
        if (verb == "setting") {
            // "setting 3" clicks the element MsgSetting_3. The observer finds the element again
            // and reads its check mark, so the line shows the state after the click.
            const std::wstring path = L"MsgSetting_" + Util::Convert::Utf8ToWS(a[0]);
            return {ClickInWindow(path), [this, path, n = a[0]] {
                CComPtr<IRDCheckButton> check;
                if (ui::Element* e = IsOpen(window) ? Descendant(window, path) : nullptr)
                    e->AsElement()->QueryInterface(IID_OF(IRDCheckButton), check.ppv());
                return Outcome{check ? "setting " + n + (check->IsChecked() ? " on" : " off") : "no setting " + n, ""};
            }};
        }
        if (verb == "add-member") {
            return {ClickInWindow(L"AddAuthMemberBtn", [uin = a[0]] {
                ui::BoxScript::QueueChoice({Util::Convert::Utf8ToWS(uin)});
            }), [this] {
                ui::Element* list = IsOpen(window) ? Descendant(window, L"AuthMemberList") : nullptr;
                return Outcome{list ? "members shown" : "no member list", list ? ui::DumpElement(list->AsElement()) : ""};
            }};
        }
        if (verb == "unbind") {
            return {ClickInWindow(L"BtnUnbind", [] { ui::BoxScript::QueueAnswer(ui::BoxScript::kOk); }), [this] {
                Outcome contacts = ContactsOutcome();
                // Added to the line, so one step can expect both the change in the contacts and
                // what became of the window.
                contacts.line += IsOpen(window) ? ", the device window open" : ", the device window closed";
                return contacts;
            }};
        }
        if (verb == "close") return {[this] {
            // A window that is already closed is no error; the step acts and its outcome says that
            // none is open.
            if (IsOpen(window)) window->CloseWindow();
            return std::string();
        }, [this] { return WindowOutcome(); }};
        if (verb == "camera-session") return {[this, din = std::strtoull(a[0].c_str(), nullptr, 10)] {
            // The old session is stopped before the states are cleared, so whatever the observer
            // hears during the stop does not show up among the new session's states.
            if (session) session->Stop();
            session.Release();
            observer.states.clear();
            // A session that cannot be created is not waited for: the step counts as acted and its
            // outcome reads "no session".
            if (FAILED(host.CreatePluginObject(camera::CNEXAVSession::kClsid, INEXAVSession::kIid, session.ppv())) ||
                !session)
                return std::string();
            video = ui::Element::Create(ui::Kind::kContainer);
            video->AsElement()->SetRect(kVideoRect);
            session->AttachView(video->AsElement(), din, &observer);
            return std::string();
        }, [this] { return SessionOutcome(); }};
        // Without a session S_OK stands in for the call, so the step acts and shows "no session"
        // as its outcome instead of waiting for one.
        if (verb == "camera-start") return {[this] { return Call(session ? session->Start(0) : S_OK, "Start"); },
                                            [this] { return SessionOutcome(); }};
        if (verb == "camera-state") return {always, [this] { return SessionOutcome(); }};
        // Muting silences only the session's own playback; the stream, and the camera's audio in it
        // (what QueryAudio reads), go on.
        if (verb == "camera-mute") return {[this, on = a[0] == "on"] {
            return Call(session ? session->SuspendAudioOut(static_cast<BOOL>(on)) : S_OK, "SuspendAudioOut");
        }, [this, on = a[0] == "on"] {
            if (!session) return Outcome{"no session", ""};
            BOOL flowing = 0;
            // Only S_OK means that a stream is playing; `flowing` is looked at in that case alone,
            // since otherwise the line says "no stream".
            const bool playing = session->QueryAudio(&flowing) == S_OK;
            const Outcome state = SessionOutcome();
            std::string line = std::string(on ? "audio out suspended, " : "audio out resumed, ") + state.line;
            if (!playing) line += ", no stream";
            else line += flowing ? ", the camera's audio flowing" : ", no audio from the camera";
            return Outcome{line, state.detail};
        }};
        if (verb == "camera-stop")
            return {[this] { return Call(session ? session->Stop() : S_OK, "Stop"); }, [this] { return SessionOutcome(); }};
        if (verb == "camera-snapshot") return {[this] {
            if (!session) return std::string("no camera session");
            if (host.CameraFolder().empty()) return std::string("no folder for the camera's files");
            // Noted before Capture is called, so a result delivered during the call is already
            // behind the mark.
            captures = observer.captures.size();
            return Call(session->Capture(Util::Convert::Utf8ToWS(host.CameraFolder()).c_str()), "Capture");
        }, [this] { return SnapshotOutcome(); }};
        // This act spans many rounds: the first starts the recording, the next ones answer
        // "recording" until the time is up, and the last one stops it. For "camera-record 3" that
        // is at least 3000 ms, and the host's patience has to last as long.
        if (verb == "camera-record") return {[this, ms = 1000 * std::strtoul(a[0].c_str(), nullptr, 10)] {
            if (!session) return std::string("no camera session");
            if (host.CameraFolder().empty()) return std::string("no folder for the camera's files");
            if (!recording) {
                const std::wstring folder = Util::Convert::Utf8ToWS(host.CameraFolder());
                // A failed start leaves `recording` false, so the next round tries to start again.
                if (const std::string failed = Call(session->StartRecord(folder.c_str(), vx_time()), "StartRecord");
                    !failed.empty())
                    return failed;
                recording = true;
                recordStart = GetTickCount();
                recorded.clear();
            }
            // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to
            // 0x00000100 it is 0x200, or 512 ms.
            if (GetTickCount() - recordStart < ms) return std::string("recording");
            recording = false;
            CMVStringW name;
            if (const std::string failed = Call(session->StopRecord(vx_time(), &name), "StopRecord"); !failed.empty())
                return failed;
            recorded = RealPath(Narrow(name.str()));
            // A bare file name is taken as lying in the camera's folder; a full path stays as it
            // is.
            if (!recorded.empty() && std::filesystem::path(recorded).is_relative())
                recorded = host.CameraFolder() + "/" + recorded;
            // Done here, once, and not in the observer, which would start ffprobe again in each
            // round.
            recordedStreams = Exists(recorded) ? StreamSummary(recorded) : "";
            return std::string();
        }, [this] {
            if (recorded.empty()) return Outcome{"the recording has no name: nothing was recorded", ""};
            return Outcome{"recording " + recorded + (Exists(recorded) ? ", the file there" : ", no such file"),
                           recordedStreams};
        }};
        if (verb == "camera-talk") return {[this, wav = a[0]] {
            if (!session) return std::string("no camera session");
            if (!host.SetMicrophone(wav)) return "the host's microphone cannot play " + wav;
            // A talk whose sound ran out is still open; the WAV plays from a new start.
            session->StopTalk();
            return Call(session->StartTalk(), "StartTalk");
        }, [this] {
            uint32_t level = 0;
            // A level of 0 reads as not there yet, so a script that expects "talking" waits until
            // the first level above it.
            if (session) session->SetTalkOption(&level);
            return Outcome{level ? "talking, level " + std::to_string(level) : "no talk level yet", ""};
        }};
        if (verb == "share-device") return {[this, din = std::strtoull(a[0].c_str(), nullptr, 10),
                                             from = std::strtoul(a[1].c_str(), nullptr, 10),
                                             to = std::strtoul(a[2].c_str(), nullptr, 10)] {
            return host.ShareDevice(din, static_cast<uint32_t>(from), static_cast<uint32_t>(to))
                       ? std::string()
                       : std::string("the back end refused the share");
        }, [] { return Outcome{"shared", ""}; }};
        if (verb == "share-accept") return {[this, peer = std::strtoull(a[0].c_str(), nullptr, 10)] {
            host::BuddyChats* chats = host.Services().Chats();
            if (!chats) return std::string("the host has no buddy chats");
            const HRESULT hr = host::ClickDeviceShareLink(*chats, peer);
            // Tested before Call, which takes S_FALSE for success and would end the waiting before
            // the card was clicked. E_FAIL is waited out as well, since the card may still come;
            // other failures are named by Call.
            if (hr == S_FALSE) return std::string("waiting for the chat's messages");
            return hr == E_FAIL ? std::string("waiting for a device-share card") : Call(hr, "the card's link");
        }, [this, peer = a[0]] { return ShareOutcome(peer); }};
        // rfind at position 0 tests whether the verb starts with "print". The first argument is
        // read only then, because this line is also reached by verbs without arguments.
        const uint64_t printer = verb.rfind("print", 0) == 0 ? std::strtoull(a[0].c_str(), nullptr, 10) : 0;
        if (verb == "print") return {[this, din = printer, file = host.ScriptFile(a[1])] {
            const CComPtr<INEXPrinterTaskMgr> printers = Printers();
            if (!printers) return std::string("the host has no print task manager");
            devicewnd::PrintTask task;
            task.strFilePath = Util::Convert::Utf8ToWS(file);
            task.strFileName = Util::Convert::Utf8ToWS(std::filesystem::path(file).filename().string());
            std::error_code error;
            const uintmax_t size = std::filesystem::file_size(file, error);
            // A file that cannot be read gives size 0 and the task is added all the same, so the
            // failure shows in the outcome and not as a wait.
            task.u64FileSize = error ? 0 : size;
            StartPrintReading();
            printers->AddPrintTask(din, &task);
            // Read after the call, which gets the task by pointer and can fill in the session id.
            // PrintOutcome then follows this upload alone; 0 would let it take the first result of
            // any upload.
            printCookie = task.u64SessionID;
            return std::string();
        }, [this, din = printer] { return PrintOutcome(din, printCookie); }};
        // What the error icon of the failed send message's bubble does.
        if (verb == "print-resend") return {[this, din = printer] {
            // Each waiting round reads the newest answer and asks anew, so a failure stored only
            // after this step began is still found.
            const StoredFiles* stored = StoredConversation(din);
            if (!stored) return std::string("waiting for the printer's stored conversation");
            if (stored->FailedSession() == 0) return std::string("waiting for a failed print in the conversation");
            const CComPtr<INEXPrinterTaskMgr> printers = Printers();
            if (!printers) return std::string("the host has no print task manager");
            // Copied first, because StartPrintReading releases the object that `stored` points to.
            const uint64_t session = stored->FailedSession();
            StartPrintReading();
            printers->ResendPrintTask(din, session);
            return std::string();
        }, [this, din = printer] { return PrintOutcome(din, 0); }};
        // A verb the parser knows and this runner does not: the step cannot act.
        return {[verb] { return "no step \"" + verb + "\" in this runner"; }, [] { return Outcome{}; }};
    }

    // Prints the dumps that changed and draws the windows when one did.
    // The step's own reading (a conversation, a member list) goes under its line when it changed;
    // the dumps follow.
    void ShowChanges(size_t number, const std::string& detail) {
        std::string contacts, shown;
        std::vector<std::string> files;
        // Reading and drawing happen on the main loop; the printing below works from the copies.
        OnMain([&] {
            contacts = host.Contacts().Dump();
            shown = WindowOutcome().detail;
            // Leaves only this block: with an unchanged dump or no snapshot folder no pictures are
            // drawn, while the text below is still compared and printed.
            if (shown == shownWindow || snapshots.empty()) return;
            std::error_code error;
            std::filesystem::create_directories(snapshots, error);
            for (const CComPtr<ui::Element>& w : ui::OpenWindows()) {
                char prefix[16];
                // The step's number, at least two digits wide, leads the file name: step 3 gives
                // "03-NEXMainWnd.png", so the files sort in the order of the steps.
                std::snprintf(prefix, sizeof prefix, "%02zu-", number);
                const std::string file = snapshots + "/" + prefix + Narrow(w->Name()) + ".png";
                if (SUCCEEDED(ui::DrawToPng(w->AsElement(), file))) files.push_back(file);
            }
        });
        if (!detail.empty() && detail != shownDetail) PrintPrefixed(out, "  ", detail);
        // An empty detail does not replace the last one, so two equal readings of a conversation
        // with a "close" between them are printed once.
        if (!detail.empty()) shownDetail = detail;
        if (contacts != shownContacts) PrintPrefixed(out, "contacts: ", contacts);
        if (shown != shownWindow) PrintPrefixed(out, "window: ", shown.empty() ? "(none open)" : shown);
        for (const std::string& file : files) std::fprintf(out, "snapshot: %s\n", file.c_str());
        pictures += files.size();
        shownContacts = contacts;
        shownWindow = shown;
    }
};

ScriptRunner::ScriptRunner(ScriptHost& host, std::FILE* out, std::string snapshotFolder)
    : m_state(std::make_unique<State>(host, out, std::move(snapshotFolder))) {}

// Defined here because destroying the unique_ptr needs the complete State type.
ScriptRunner::~ScriptRunner() = default;

// Returns 0 when all steps matched and 1 at the first that did not; the steps after it are not
// run, as they build on its result.
int ScriptRunner::Run(const std::vector<ScriptStep>& steps) {
    State& s = *m_state;
    for (size_t i = 0; i < steps.size(); ++i) {
        const ScriptStep& step = steps[i];
        State::Action action;
        OnMain([&] { action = s.Prepare(step); });
        bool acted = false;
        State::Outcome outcome;
        // Patience counts the passes, not the tries: with a patience of 2 the step is tried in
        // rounds 0, 1 and 2, with a pass after each of the first two.
        for (int round = 0;; ++round) {
            OnMain([&] {
                std::string waiting;
                // Skipped once the step has acted, so a click or a print is not repeated while its
                // result is awaited.
                if (!acted) waiting = action.act();
                acted = waiting.empty();
                // While act is still waiting its text stands in as the outcome, so a step that
                // gives up prints what it was waiting for.
                outcome = acted ? action.observe() : State::Outcome{waiting, ""};
            });
            // Line and detail are searched as one text, so the expected words may stand in either
            // of them.
            const bool holds = (outcome.line + "\n" + outcome.detail).find(step.expected) != std::string::npos;
            // A negated step must have acted too; otherwise the waiting text, which rarely holds
            // the unwanted words, would pass at once. After that, found with "!" and missing
            // without it both mean another round.
            const bool matched = acted && holds != step.absent;
            if (matched) break;
            if (round >= s.host.Patience()) {
                std::fprintf(s.out, "script: line %zu: %s: expected %s\"%s\", the outcome was: %s\n", step.line,
                             Quoted(step).c_str(), step.absent ? "no " : "", step.expected.c_str(), outcome.line.c_str());
                PrintPrefixed(s.out, "  ", outcome.detail);
                std::fprintf(s.out, "script: stopped at line %zu\n", step.line);
                std::fflush(s.out);
                return 1;
            }
            s.host.Pass();
        }
        std::fprintf(s.out, "step %zu (line %zu) %s: %s\n", i + 1, step.line, Quoted(step).c_str(), outcome.line.c_str());
        // A dump is passed as empty detail, or it would be printed twice: once as the step's
        // reading and once under its own prefix.
        s.ShowChanges(i + 1, outcome.dump ? std::string() : outcome.detail);
        std::fflush(s.out);
    }
    std::fprintf(s.out, "script: %zu steps done\n", steps.size());
    if (s.pictures != 0) std::fprintf(s.out, "script: pictures of the windows in %s\n", s.snapshots.c_str());
    std::fflush(s.out);
    return 0;
}

}  // namespace apps

/*
 * Plays queued answers to boxes out of one process-wide script behind one mutex. ShowDialog takes
 * the front answer, or falls back to the caller's cancel code, and records the box either way.
 * Input texts wait in a queue of their own, and nothing ties a text to a particular answer.
 */
#include "platform/host/ui/box_script.h"

#include <deque>
#include <mutex>

#include "platform/base/log.h"
#include "platform/host/mv_string.h"

namespace ui {
namespace {

struct Script {
    std::mutex mutex;
    std::deque<BoxScript::Answer> answers;
    std::deque<std::wstring> inputTexts;
    std::vector<ShownBox> shown;
    std::function<void(const ShownBox&)> unanswered;
};

Script& TheScript() {
    // Never deleted, so a box shown while static objects are being destroyed still finds a live
    // mutex.
    static auto* script = new Script;
    return *script;
}

}  // namespace

void BoxScript::QueueAnswer(int32_t answer) {
    std::lock_guard lock(TheScript().mutex);
    TheScript().answers.push_back({answer, {}});
}

void BoxScript::QueueChoice(std::vector<std::wstring> values) {
    std::lock_guard lock(TheScript().mutex);
    // Shares the queue with QueueAnswer, so codes and choices are taken strictly in the order they
    // were queued.
    TheScript().answers.push_back({kOk, std::move(values)});
}

void BoxScript::QueueInputText(std::wstring text) {
    std::lock_guard lock(TheScript().mutex);
    TheScript().inputTexts.push_back(std::move(text));
}

std::vector<ShownBox> BoxScript::Shown() {
    std::lock_guard lock(TheScript().mutex);
    return TheScript().shown;
}

size_t BoxScript::PendingAnswers() {
    std::lock_guard lock(TheScript().mutex);
    return TheScript().answers.size();
}

void BoxScript::SetUnansweredHandler(std::function<void(const ShownBox&)> handler) {
    std::lock_guard lock(TheScript().mutex);
    TheScript().unanswered = std::move(handler);
}

void BoxScript::Reset() {
    std::lock_guard lock(TheScript().mutex);
    Script& s = TheScript();
    s.answers.clear();
    s.inputTexts.clear();
    s.shown.clear();
    s.unanswered = nullptr;
}

int32_t BoxScript::Show(std::wstring kind, std::wstring text, std::wstring title, uint32_t style, int32_t cancel) {
    // Takes an answer from the same queue as a dialog; values queued with it reach only the
    // record.
    return ShowDialog(std::move(kind), std::move(text), std::move(title), style, cancel).code;
}

BoxScript::Answer BoxScript::ShowDialog(std::wstring kind, std::wstring text, std::wstring title, uint32_t style,
                                        int32_t cancel) {
    // Starts as a cancelled, unanswered box; only a queued answer overwrites that.
    ShownBox box{std::move(kind), std::move(text), std::move(title), style, cancel, false, {}};
    std::function<void(const ShownBox&)> unanswered;
    {
        std::lock_guard lock(TheScript().mutex);
        Script& s = TheScript();
        if (!s.answers.empty()) {
            box.answer = s.answers.front().code;
            box.values = std::move(s.answers.front().values);
            box.answered = true;
            s.answers.pop_front();
        } else {
            // Copied here and called after the lock is released: the mutex is not recursive, so a
            // handler that calls Shown or QueueAnswer would otherwise deadlock.
            unanswered = s.unanswered;
        }
        // Recorded before the handler runs, so the handler finds this box last in Shown.
        s.shown.push_back(box);
    }
    if (!box.answered) {
        vxsyslog(VXLOG_ERROR, "UI", __LINE__, "%s \"%s\" shown with no answer queued",
                 Util::Convert::Utf8FromWS(box.kind).c_str(), Util::Convert::Utf8FromWS(box.text).c_str());
        if (unanswered) unanswered(box);
    }
    return {box.answer, box.values};
}

std::wstring BoxScript::TakeInputText() {
    std::lock_guard lock(TheScript().mutex);
    Script& s = TheScript();
    if (s.inputTexts.empty()) return {};
    std::wstring text = std::move(s.inputTexts.front());
    s.inputTexts.pop_front();
    return text;
}

}  // namespace ui

// Scripted boxes and dialogs: nothing in the stand-in host waits for a person. A test or the demo
// queues answers in advance; every box shown takes the next one at once and is recorded with its
// kind, text, title, style and what it answered. A dialog's answer may carry values besides its
// code (the chosen paths, folder or accounts). A box shown with nothing queued is recorded as
// unanswered, logged, reported to the installed handler (a test's: a failure) and cancelled.
// Thread-safe: tests read the record from their own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ui {

struct ShownBox {
    std::wstring kind;  // "message box", "confirmation box", "input dialog", ...
    std::wstring text;
    std::wstring title;
    uint32_t style = 0;
    int32_t answer = 0;
    bool answered = false;
    std::vector<std::wstring> values;  // what a dialog's answer chose
};

class BoxScript {
public:
    static constexpr int32_t kOk = 1;
    static constexpr int32_t kCancel = 2;
    struct Answer {
        int32_t code;
        std::vector<std::wstring> values;
    };
    static void QueueAnswer(int32_t answer);
    // A dialog's OK (1) with what the person chose.
    static void QueueChoice(std::vector<std::wstring> values);
    // The text an input dialog gives back with its next answer.
    static void QueueInputText(std::wstring text);
    static std::vector<ShownBox> Shown();
    static size_t PendingAnswers();
    static void SetUnansweredHandler(std::function<void(const ShownBox&)> handler);
    // Forgets answers, the record and the handler.
    static void Reset();

    // Shows a box: the next answer, or `cancel` (the box's own cancel answer) when none is queued.
    static int32_t Show(std::wstring kind, std::wstring text, std::wstring title, uint32_t style,
                        int32_t cancel = kCancel);
    // The same for a dialog, whose answer carries values; `cancel` comes with none.
    static Answer ShowDialog(std::wstring kind, std::wstring text, std::wstring title, uint32_t style,
                             int32_t cancel = kCancel);
    // The queued input text, empty when none.
    static std::wstring TakeInputText();
};

}  // namespace ui

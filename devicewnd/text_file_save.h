// Saving a message's text as a file the user names in the host's save dialog: UTF-8, no byte-order
// mark, no terminating zero. Host main thread only.
#pragma once

#include <string>

#include "platform/host/ui/ui_interfaces.h"

namespace devicewnd {

// Asks for a name (a text file by default) with `owner` as the dialog's owner and writes the text
// there; a cancelled dialog writes nothing.
void SaveTextAs(IRDElement* owner, const std::wstring& text);
// `path` is a host path ("OSRoot:" before a plain one, or plain). False (logged) when the file
// could not be written whole.
bool WriteTextFileUtf8(const std::wstring& text, const std::wstring& path);

}  // namespace devicewnd

// The host's head element of a contact (the picture, its offline look and two tag pictures) and
// the host's head picture files: the traditional heads by index and the tag pictures of the
// visibility states. Main loop only, as every element.
#pragma once

#include <string>
#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/host/contact_list_interfaces.h"

namespace host {

// A new head element with one reference for the caller.
HRESULT CreateHostHeadElement(REFIID iid, void** out);

}  // namespace host

namespace Util::Contact::Head {
std::wstring GetTraditionHeadFile(uint8_t index);
// (big, small)
std::pair<std::wstring, std::wstring> GetVisibleTagFile();
std::pair<std::wstring, std::wstring> GetInvisibleTagFile();
std::wstring GetPreventTagFile();
}  // namespace Util::Contact::Head

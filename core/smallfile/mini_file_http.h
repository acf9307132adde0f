// One raw HTTP exchange of the small-file transfer over a connected blocking socket: the request
// goes out whole, and the reply is read into a bounded area until its head and its whole body
// (as its Content-Length says) have arrived. Runs on the transfer's own thread.
#pragma once

#include <cstdint>
#include <string>

namespace minifile {

// The area the whole reply (head and body) must fit in.
inline constexpr size_t kReplyArea = 66560;

// "POST <url> HTTP/1.1\r\nContent-Length: <n>\r\n\r\n" followed by the body.
std::string BuildPost(const std::string& url, const std::string& body);

// Sends `request` and reads the reply: the number of bytes received, -1 when the send was short,
// or the failing receive's result (0 when the peer closed early, -1 on an error or a reply that
// does not fit the area). `status` gets the reply's status code, `body` its body.
int HttpRequest(int sock, const std::string& request, int* status, std::string* body);

// The head of a reply: its length with the blank line, the status and the body length. False
// while the head is incomplete; `malformed` is set for a head that can never be read.
bool ParseReplyHead(const char* data, size_t len, size_t* headLen, int* status, size_t* bodyLen,
                    bool* malformed);

}  // namespace minifile

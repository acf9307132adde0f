/*
 * Sends the host's demo file to a device, then waits for the device's file and compares it with
 * contents generated here. The subscriber's text lines are the only record of the transfers: the
 * helpers search them for a session's id, error and path, while the poller keeps pushes coming in.
 * Both directions share one deadline, so time spent on sending is lost to receiving.
 */
#include "apps/nexhost/file_exchange.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "apps/demo_files.h"
#include "platform/base/md5.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_string.h"

namespace apps {
namespace {

// The completion of session `id`: its error and file path.
struct Completion {
    int32_t error = 0;
    std::string path;
};

// For id 5 and the line "OnTransferComplete(5,0,/data/a.bin)", the prefix ends after "5,", so
// session 50 cannot match. The number parse stops at the next comma and gives 0; the path runs
// from behind that comma to before the closing bracket, so commas within the path survive. Empty
// while the session has not ended.
std::optional<Completion> CompletionOf(FileSubscriber& files, uint64_t id) {
    const std::string prefix = "OnTransferComplete(" + std::to_string(id) + ",";
    for (const std::string& line : files.Heard()) {
        if (line.rfind(prefix, 0) != 0) continue;
        const size_t comma = line.find(',', prefix.size());
        return Completion{std::stoi(line.substr(prefix.size())),
                          line.substr(comma + 1, line.size() - comma - 2)};
    }
    return std::nullopt;
}

// The first incoming session from `din`.
std::optional<uint64_t> IncomingFrom(FileSubscriber& files, uint64_t din) {
    // The leading comma and closing bracket make the whole device number match: 21 is not taken
    // for 1.
    const std::string suffix = "," + std::to_string(din) + ")";
    for (const std::string& line : files.Heard()) {
        if (line.rfind("OnFileInCome(", 0) == 0 && line.size() > suffix.size() &&
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
            // 13 is the length of "OnFileInCome(". The parse stops at the comma, so
            // "OnFileInCome(6,9100000003)" gives session 6.
            return std::stoull(line.substr(13));
        }
    }
    return std::nullopt;
}

std::array<uint8_t, 16> Md5Of(const std::string& bytes) {
    return vx::Md5({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// Waits for the completion of `id` and prints its outcome.
bool AwaitCompletion(FileSubscriber& files, PushPoller& poller, uint64_t id, const char* what,
                     std::chrono::steady_clock::time_point deadline, Completion& done) {
    if (!poller.PollUntil([&] { return CompletionOf(files, id).has_value(); }, deadline)) {
        std::printf("files: %s session %" PRIu64 " did not end in time\n", what, id);
        return false;
    }
    // Set only when the session ended; after a time-out the caller's value is left as it was.
    done = *CompletionOf(files, id);
    std::printf("files: %s session %" PRIu64 " ended with %d (%s)\n", what, id, done.error,
                done.error == 0 ? "success" : "failed");
    return done.error == 0;
}

// Whether the file at `path` is the device's file, byte for byte.
bool CheckReceived(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // The size is compared first, so the expected contents are generated and hashed only when it
    // fits. A file that cannot be opened reads as 0 bytes and counts as different.
    const bool sameDigest =
        bytes.size() == kDeviceDemoFile.size && Md5Of(bytes) == Md5Of(kDeviceDemoFile.Bytes());
    std::printf("files: received %zu bytes of %" PRIu64 " at %s, MD5 %s\n", bytes.size(),
                kDeviceDemoFile.size, path.c_str(), sameDigest ? "matches" : "differs");
    return sameDigest;
}

}  // namespace

bool ExchangeFiles(INEXEngineFileTransfer& api, FileSubscriber& files, PushPoller& poller, uint64_t din,
                   const std::string& folder, std::chrono::steady_clock::time_point deadline) {
    const std::string path = kHostDemoFile.WriteInto(folder);
    uint64_t sent = 0;
    HRESULT hr = E_FAIL;
    // If the file could not be written, hr keeps E_FAIL and the check below covers that case too.
    if (!path.empty()) {
        Util::Misc::RunOnMainLoop(
            [&] { hr = api.SendFileTo(din, Util::Convert::Utf8ToWS(path).c_str(), L"", nullptr, &sent); });
    }
    // Session id 0 counts as a failure even when the call succeeds, since the completion is looked
    // up by this id.
    if (FAILED(hr) || sent == 0) {
        std::printf("files: cannot send %s to device %" PRIu64 "\n", kHostDemoFile.name, din);
        return false;
    }
    std::printf("files: sending \"%s\" (%" PRIu64 " bytes) to device %" PRIu64 ", session %" PRIu64 "\n",
                kHostDemoFile.name, kHostDemoFile.size, din, sent);
    std::fflush(stdout);
    Completion done;
    if (!AwaitCompletion(files, poller, sent, "sent", deadline, done)) return false;

    // The device answers with its own file once it has ours.
    std::optional<uint64_t> incoming;
    // The condition stores the id as it tests for it. It searches all lines heard so far, so an
    // offer that came during the wait for our own transfer is found as well.
    if (!poller.PollUntil([&] { return (incoming = IncomingFrom(files, din)).has_value(); }, deadline)) {
        std::printf("files: no file from device %" PRIu64 " in time\n", din);
        return false;
    }
    std::printf("files: device %" PRIu64 " offers a file, session %" PRIu64 "\n", din, *incoming);
    std::fflush(stdout);
    // The path is read only after a successful completion has filled it in.
    const bool received =
        AwaitCompletion(files, poller, *incoming, "received", deadline, done) && CheckReceived(done.path);
    std::fflush(stdout);
    return received;
}

}  // namespace apps

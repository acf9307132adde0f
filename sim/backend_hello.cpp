/*
 * Receives the client's hello, keeps a record of it and answers with result 0, the text "ok" and
 * an optional interval. Handle parses the body, then takes the lock once to store the hello and
 * copy the current settings, and does the rest unlocked. The setters therefore affect hellos that
 * reach the lock after them.
 */
#include "sim/backend_hello.h"

#include "platform/base/log.h"
#include "sim/wire.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.hello";

}  // namespace

HelloService::HelloService(Backend& backend) {
    backend.SetHandler(kHelloCommand, [this](const SimRequest& r) { return Handle(r); });
}

void HelloService::SetInterval(std::optional<uint32_t> seconds) {
    std::lock_guard lock(m_mutex);
    m_interval = seconds;
}

void HelloService::SetSilent(bool silent) {
    std::lock_guard lock(m_mutex);
    m_bSilent = silent;
}

// Handle calls a copy of the observer, so the old one may still be running, or about to run, when
// this returns.
void HelloService::SetObserver(std::function<void(size_t, const HelloRequest&, bool)> observer) {
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

std::vector<HelloRequest> HelloService::Hellos() const {
    std::lock_guard lock(m_mutex);
    return m_vecHellos;
}

std::optional<CBIBuffer> HelloService::Handle(const SimRequest& request) {
    auto fields = ParseMessage(request.bufBody);
    if (!fields) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "unreadable hello seq[%u]: no answer", request.dwSeqWord);
        return std::nullopt;
    }
    // Absent numbers and an absent guid keep their defaults; only a body that cannot be parsed is
    // refused.
    HelloRequest hello;
    if (const WireField* f = Find(*fields, 1, false)) hello.dwClientType = static_cast<uint32_t>(f->ddwValue);
    if (const WireField* f = Find(*fields, 2, true)) hello.bufGuid = f->bufBytes;
    hello.strAppName = TextOf(*fields, 3);
    hello.strOsName = TextOf(*fields, 4);
    hello.strOsVersion = TextOf(*fields, 5);
    hello.strVersion = TextOf(*fields, 6);
    if (const WireField* f = Find(*fields, 7, false)) hello.dwOpenAppId = static_cast<uint32_t>(f->ddwValue);

    // Copying the settings lets the observer call back into the service without deadlock. An
    // interval it sets there applies from the next hello, since this one's is already copied.
    std::unique_lock lock(m_mutex);
    m_vecHellos.push_back(hello);
    const size_t number = m_vecHellos.size();
    const bool silent = m_bSilent;
    const std::optional<uint32_t> interval = m_interval;
    const auto observer = m_observer;
    lock.unlock();
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "hello %zu seq[%u]%s", number, request.dwSeqWord,
             silent ? ": no answer" : "");
    if (observer) observer(number, hello, !silent);
    if (silent) return std::nullopt;
    CBIBuffer error;
    PutVarintField(error, 1, 0);
    CBIBuffer reply;
    PutBytesField(reply, 1, error);
    PutBytesField(reply, 2, CBIBuffer(std::string_view("ok")));
    // An interval of 0 is still written; only an unset one leaves the field out.
    if (interval) PutVarintField(reply, 3, *interval);
    return reply;
}

}  // namespace sim

// A host-side subscriber of one of the plug-in's listener interfaces: it answers QueryInterface for
// the interface and for IDispatch, whose names tell the host which methods it handles, and keeps
// what it heard as lines of text. Events come on the host's main thread; Heard may be read anywhere.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/unknown.h"

namespace host {

// What every subscriber offers whatever its interface.
class SubscriberBase {
public:
    virtual ~SubscriberBase() = default;
    // Prints every line heard after `prefix` on standard output; an empty prefix prints nothing.
    virtual void SetEcho(std::string prefix) = 0;
};

template <class Events>
class Subscriber : public Events, public com::DispatchImpl<IDispatch>, public SubscriberBase {
public:
    explicit Subscriber(std::vector<const wchar_t*> methods) : m_names(std::move(methods)) {
        m_names.push_back(nullptr);
    }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_OF(IUnknown) || iid == IID_OF(Events)) *out = static_cast<Events*>(this);
        if (iid == IID_OF(IDispatch)) *out = static_cast<IDispatch*>(this);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_nRef; }
    ULONG Release() override {
        const ULONG left = --m_nRef;
        if (!left) delete this;
        return left;
    }
    const wchar_t* const* DispatchNames() const override { return m_names.data(); }

    std::vector<std::string> Heard() {
        std::lock_guard lock(m_mutex);
        return m_heard;
    }
    // As Heard().size(), without copying the lines.
    size_t HeardCount() {
        std::lock_guard lock(m_mutex);
        return m_heard.size();
    }
    void SetEcho(std::string prefix) override {
        std::lock_guard lock(m_mutex);
        m_strEcho = std::move(prefix);
    }
    // The first line heard, waiting up to `timeout`; empty when none came.
    std::string WaitForFirst(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, timeout, [this] { return !m_heard.empty(); });
        return m_heard.empty() ? std::string() : m_heard.front();
    }

protected:
    void Hear(std::string line) {
        std::lock_guard lock(m_mutex);
        if (!m_strEcho.empty()) {
            std::printf("%s%s\n", m_strEcho.c_str(), line.c_str());
            std::fflush(stdout);
        }
        m_heard.push_back(std::move(line));
        m_cv.notify_all();
    }

private:
    std::atomic<ULONG> m_nRef{0};
    std::vector<const wchar_t*> m_names;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_heard;
    std::string m_strEcho;
};

}  // namespace host

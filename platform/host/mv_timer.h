// Host timers: `OnTimer(id)` on the main-thread loop, once (SetTimeout) or every period
// (SetInterval), keyed by (callback, id); setting a key again replaces its timer. An armed timer
// holds a reference to its callback. Asynchronous callbacks: `OnAsyncCallback(param)` once, on a
// later turn of the main loop, for every SetAsyncCallback; a pending call holds a reference to its
// callback. Callable from any thread; calls come on the main loop only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/unknown.h"

struct IMVTimerCallback : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{0AB2C872-5004-4948-83F6-B1D965D446F4}");
    virtual HRESULT OnTimer(uint32_t id) = 0;
};

struct IMVAsyncCallback : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{3C7E5B19-8D42-4F6A-B0E1-52A9C4D7F086}");
    virtual HRESULT OnAsyncCallback(uint32_t param) = 0;
};

class MVTimer {
public:
    // E_POINTER without a callback, E_FAIL without the host's main loop.
    static HRESULT SetTimeout(uint32_t ms, IMVTimerCallback* callback, uint32_t id);
    static HRESULT SetInterval(uint32_t ms, IMVTimerCallback* callback, uint32_t id);
    // Erasing a key that is not armed does nothing. Id 0 is a real id for the setters, but here it
    // erases every timer of `callback`, id 0 included.
    static HRESULT EraseTimerCallback(IMVTimerCallback* callback, uint32_t id);
    // E_POINTER without a callback, E_FAIL without the host's main loop. Each call is one later call.
    static HRESULT SetAsyncCallback(IMVAsyncCallback* callback, uint32_t param);
    // Drops every pending call of `callback` that has not started (whatever its param); `param` is
    // unused, as in the host.
    static HRESULT EraseAsyncCallback(IMVAsyncCallback* callback, uint32_t param = 0);
    // Host shutdown: forgets every timer and gives back its callback reference.
    static void EraseAll();
    // The armed timers of every callback, for the host's checks of what a plug-in left behind.
    static size_t ArmedCount();
};

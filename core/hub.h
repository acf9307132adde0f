// The service hub: the core's task thread "Main", its process-wide objects and the start-up
// sequence. Every public operation of the core's managers runs on "Main"; a call from another
// thread is posted there (`PostToMain`) or, for synchronous methods, waited for (`SyncOnMain`).
// Process-wide objects are created on first use and never destroyed.
//
// The rule the synchronous hops impose: a thread that calls a synchronous method must not hold a
// lock that anything running on "Main" (a manager, a sink, a host callback) may take, or both wait
// for ever. A synchronous hop made on "Main" itself runs in place and never waits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/async_method.h"

class CVXTaskBase;
class IIMNotify;

// Creates and starts "Main" once; later calls do nothing.
void StartMainTask();
// Null before StartMainTask.
CVXTaskBase* GetMainTask();
// 0 while "Main" does not exist.
uint64_t GetMainTaskThreadId();
bool IsOnMainTask();
// Debug builds: aborts with a log line naming `where` when called off "Main" while "Main" exists
// (before it exists there is no other thread to race with). For methods whose contract says "on
// Main".
void CheckOnMainTask(const char* where);

// The core's start-up: regular-time hook, network layer, "Main", message centre, buffer messages.
void SdkStartup();

void SetAppNotify(IIMNotify* notify);
IIMNotify* GetAppNotify();

// The account's tiny id; 0 before a login succeeded.
uint64_t GetTinyId();

// The core's root folder (the data folder with every backslash made a slash).
void SetRootFolder(const std::string& folder);
std::string GetRootFolder();

namespace core {

template <auto Method, class C, class... V>
bool PostToMain(const char* name, C* owner, V&&... values) {
    return PostCall<Method>(GetMainTask(), name, owner, std::forward<V>(values)...);
}

// On "Main" the method runs in place, so a hop from "Main" never waits for itself. Before "Main"
// exists nothing runs and the result type's zero value comes back.
template <auto Method, class C, class... V>
auto SyncOnMain(const char* name, C* owner, V&&... values) {
    if (IsOnMainTask()) return (owner->*Method)(std::forward<V>(values)...);
    return SyncCall<Method>(GetMainTask(), name, owner, std::forward<V>(values)...);
}

// Runs `fn` on "Main" and returns when it has run; in place on "Main" or before it exists.
void RunOnMain(const std::function<void()>& fn);

}  // namespace core

// The start-up sequence that the engine's Initialize runs on the calling thread: the data-point
// callbacks, the root folder, a new notification object, SdkStartup. Cannot fail.
bool InitializeCore(const std::string& dataFolder);

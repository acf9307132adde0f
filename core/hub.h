// The service hub: the core's task thread "Main", its process-wide objects and the start-up
// sequence. Every public operation of the core's managers runs on "Main"; a call from another
// thread is posted there (`PostToMain`) or, for synchronous methods, waited for (`SyncOnMain`).
// Process-wide objects are created on first use and never destroyed.
#pragma once

#include <cstdint>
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

template <auto Method, class C, class... V>
auto SyncOnMain(const char* name, C* owner, V&&... values) {
    return SyncCall<Method>(GetMainTask(), name, owner, std::forward<V>(values)...);
}

}  // namespace core

// The start-up sequence that the engine's Initialize runs on the calling thread: the data-point
// callbacks, the root folder, a new notification object, SdkStartup. Cannot fail.
bool InitializeCore(const std::string& dataFolder);

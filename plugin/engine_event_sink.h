// The core's listener of the engine (`NEXEngineEventSink`): the core calls its 14 operations on its
// own task thread; each copies the event's arguments into host types (BSTRs, bags, arrays) and posts
// the delivery through the attached engine's weak pointer to the host's main loop, where every
// subscriber of the event's listener interface that handles its method is called in order, with a
// strong reference to the engine held for the call. The sink is one process-wide object that the
// core keeps until the process ends; the engine attaches its weak pointer on the main thread at
// Init and detaches at Uninit and in its destructor; deliveries of an engine that shut down or went
// are dropped, and the sink never touches an engine itself.
#pragma once

#include <cstdint>

#include "plugin/weak_ref.h"

class NEXEngineEventSink;
struct IMVArray;

namespace plugin {

class CNEXEngine;

// The sink the core is given.
NEXEngineEventSink* GetEngineEventSink();
// Main thread. Attaching replaces the engine attached before.
void AttachEngineToEventSink(WeakPtr<CNEXEngine> engine);
// Main thread. Nothing happens when another engine is attached.
void DetachEngineFromEventSink(const CNEXEngine* engine);
// Posts OnPushMsg to the subscribers of NEXPushEvents, as the sink posts the core's events.
void DeliverPushMsg(uint64_t din, IMVArray* notifies);

}  // namespace plugin

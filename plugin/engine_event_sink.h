// The core's listener of the engine (`NEXEngineEventSink`): the core calls its 14 operations on its
// own task thread; each copies the event's arguments into host types (BSTRs, bags, arrays) and posts
// the delivery to the host's main loop, where every subscriber of the event's listener interface that
// handles its method is called in order. The sink is one process-wide object that the core keeps
// until the process ends; the engine attaches itself on the main thread at Init and detaches at
// Uninit, and deliveries that find no engine attached are dropped.
#pragma once

#include <cstdint>

class NEXEngineEventSink;
struct IMVArray;

namespace plugin {

class CNEXEngine;

// The sink the core is given.
NEXEngineEventSink* GetEngineEventSink();
// Main thread. Null detaches.
void AttachEngineToEventSink(CNEXEngine* engine);
// Posts OnPushMsg to the subscribers of NEXPushEvents, as the sink posts the core's events.
void DeliverPushMsg(uint64_t din, IMVArray* notifies);

}  // namespace plugin

#include "platform/host/mv_time.h"

#include "platform/base/clock.h"

CMVTime CMVTime::GetTickCount() { return CMVTime(vx::GetClock().WallMs() / 1000); }

/*
 * Gives 0 as the server time on every call, consulting no login state.
 */
#include "core/login.h"

uint32_t CLogin::GetServerTime() { return 0; }

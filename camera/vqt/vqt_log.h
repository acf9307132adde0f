// The video-quality test's log tag and call: level 2, tag "VQT_PC". Any thread.
#pragma once

#include "plugin/plugin_log.h"

#define VQT_LOG(...) NEX_LOG(2, L"VQT_PC", __VA_ARGS__)

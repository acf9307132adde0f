// The flat API through which the plug-in engine and the camera code reach the core.
#pragma once

#include <cstdint>

struct tag_st_dp_source;
struct tag_st_data_point;

namespace DeviceSdkApi {

// The data-point callback pair: received data points, and acknowledged data points.
struct DataPointCallbacks {
    void (*onRecv)(const tag_st_dp_source* source, const char* apiName, uint32_t apiNameLen,
                   const tag_st_data_point* points, uint32_t count);
    void (*onAck)(uint64_t sender, uint32_t senderType, uint32_t cookie, const tag_st_data_point* points,
                  uint32_t count);
};

// Hands the callback pair to the data-point manager.
void InitDataPoint(const DataPointCallbacks& callbacks);

}  // namespace DeviceSdkApi

#include "core/device_sdk_api.h"

#include "platform/base/log.h"

namespace DeviceSdkApi {

void InitDataPoint(const DataPointCallbacks&) {
    // The data-point manager is not built yet: received data points have nowhere to go.
    vxsyslog(VXLOG_INFO, "smartdevice.engine", __LINE__, "InitDataPoint: no data-point manager yet");
}

}  // namespace DeviceSdkApi

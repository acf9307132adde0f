// The module's two exports: a muxer made and given back across the module boundary.
#include <new>

#include "modules/vantro/mp4_muxer.h"

extern "C" __attribute__((visibility("default"))) vantro::IMp4Muxer* CreateInstance() {
    return new (std::nothrow) vantro::Mp4Muxer;
}

extern "C" __attribute__((visibility("default"))) void DestroyInstance(vantro::IMp4Muxer* muxer) {
    delete static_cast<vantro::Mp4Muxer*>(muxer);
}

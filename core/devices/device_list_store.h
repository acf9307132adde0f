// The device-list store: keeps the account's device list in the account's info database (section
// "DevInfo"/"DevList", array "idInfo", one section per listed device in key order) so the list can
// be shown at start before the server answers, and holds a copy of the list it last loaded or
// saved. The device manager saves and loads on "Main" only, so that a load cannot interleave with
// a save; the held copy has a lock of its own all the same.
#pragma once

#include "core/devices/device_info_map.h"

class CDeviceListStore {
public:
    // Writes the records of `content` whose device status is 3 (confirmed by the server) and makes
    // `content` the held map. A database that cannot take the section is left as it was. True.
    bool Save(const CDeviceInfoMap::Map& content);
    // Replaces the held map by the stored list; without a stored list the held map stays. True.
    bool Load();
    void CopyTo(CDeviceInfoMap::Map* out) const;

private:
    CDeviceInfoMap m_held;
};

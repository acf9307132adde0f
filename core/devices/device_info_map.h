// The device manager's ordered map of device records, keyed by "<product id>_<serial number>" (the
// empty key for an empty serial number). Keys order by length first, then by their bytes: the order
// in which every copy of the list is handed out. A din index finds the first record in key order
// of a device id without walking the map. Every operation holds the map's own lock, so any thread
// may read while "Main" writes; readers get copies.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/devices/device_records.h"

class CDeviceInfoMap {
public:
    struct KeyLess {
        bool operator()(const std::string& a, const std::string& b) const {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        }
    };
    using Map = std::map<std::string, tag_st_device_info, KeyLess>;

    static std::string KeyOf(uint32_t productId, const bi_str_utf8& serialNum);
    static std::string KeyOf(const tag_st_device_info& record) {
        return KeyOf(record.dwProductId, record.strSerialNum);
    }

    // Copies out the first record in key order whose `u64Din` is `din`; false when none.
    bool FindByDin(uint64_t din, tag_st_device_info* out) const;
    // Replaces the record stored under the record's key, or inserts it.
    void AddOrUpdate(const tag_st_device_info& record);
    // Erases the entry under the key of `productId` and the record's serial number.
    void Remove(uint32_t productId, const tag_st_device_info& record);
    void CopyTo(Map* out) const;
    void Replace(const Map& content);
    // Appends a copy of every record, in key order.
    void AppendTo(std::vector<tag_st_device_info>* out) const;
    // The device ids of every record, in key order.
    std::vector<uint64_t> Dins() const;
    size_t Size() const;

private:
    void IndexLocked(const std::string& key, uint64_t din);
    void UnindexLocked(const std::string& key, uint64_t din);
    void RebuildIndexLocked();

    mutable std::mutex m_lock;
    Map m_map;
    std::unordered_map<uint64_t, std::set<std::string, KeyLess>> m_mapKeysByDin;
};

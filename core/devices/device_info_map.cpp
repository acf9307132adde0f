/*
 * Keeps device records under a product-and-serial key, with a second index that leads from a
 * device id to the set of keys carrying it. The private index helpers take no lock themselves:
 * their callers already hold `m_lock`, and locking the same `std::mutex` twice on one thread is
 * undefined. A writer changes the map and the index within one locked stretch, so a reader does
 * not see one without the other.
 */
#include "core/devices/device_info_map.h"

std::string CDeviceInfoMap::KeyOf(uint32_t productId, const bi_str_utf8& serialNum) {
    // Not cut to a fixed width: distinct serial numbers keep distinct keys whatever their length.
    if (serialNum.empty()) return {};
    return std::to_string(productId) + "_" + serialNum;
}

bool CDeviceInfoMap::FindByDin(uint64_t din, tag_st_device_info* out) const {
    std::lock_guard lock(m_lock);
    auto keys = m_mapKeysByDin.find(din);
    if (keys == m_mapKeysByDin.end() || keys->second.empty()) return false;
    // `at` finds its key because the index only names keys present in the map. The key set uses
    // the map's own ordering, so its first element is the first record in map order.
    if (out) *out = m_map.at(*keys->second.begin());
    return true;
}

void CDeviceInfoMap::AddOrUpdate(const tag_st_device_info& record) {
    const std::string key = KeyOf(record);
    std::lock_guard lock(m_lock);
    auto [it, inserted] = m_map.try_emplace(key, record);
    if (!inserted) {
        // Must run before the record is overwritten: afterwards the old din is lost and its index
        // entry could not be found.
        if (it->second.u64Din != record.u64Din) UnindexLocked(key, it->second.u64Din);
        it->second = record;
    }
    IndexLocked(key, record.u64Din);
}

void CDeviceInfoMap::Remove(uint32_t productId, const tag_st_device_info& record) {
    const std::string key = KeyOf(productId, record.strSerialNum);
    std::lock_guard lock(m_lock);
    auto it = m_map.find(key);
    if (it == m_map.end()) return;
    // Uses the stored din, since the caller's record may carry another one or 0.
    UnindexLocked(key, it->second.u64Din);
    m_map.erase(it);
}

void CDeviceInfoMap::CopyTo(Map* out) const {
    std::lock_guard lock(m_lock);
    if (out) *out = m_map;
}

void CDeviceInfoMap::Replace(const Map& content) {
    std::lock_guard lock(m_lock);
    m_map = content;
    RebuildIndexLocked();
}

void CDeviceInfoMap::AppendTo(std::vector<tag_st_device_info>* out) const {
    if (!out) return;
    std::lock_guard lock(m_lock);
    out->reserve(out->size() + m_map.size());
    for (const auto& [key, record] : m_map) out->push_back(record);
}

std::vector<uint64_t> CDeviceInfoMap::Dins() const {
    std::lock_guard lock(m_lock);
    std::vector<uint64_t> dins;
    dins.reserve(m_map.size());
    for (const auto& [key, record] : m_map) dins.push_back(record.u64Din);
    return dins;
}

size_t CDeviceInfoMap::Size() const {
    std::lock_guard lock(m_lock);
    return m_map.size();
}

void CDeviceInfoMap::IndexLocked(const std::string& key, uint64_t din) { m_mapKeysByDin[din].insert(key); }

void CDeviceInfoMap::UnindexLocked(const std::string& key, uint64_t din) {
    auto keys = m_mapKeysByDin.find(din);
    if (keys == m_mapKeysByDin.end()) return;
    keys->second.erase(key);
    // Dropping empty sets keeps the index from growing with ids no longer used.
    if (keys->second.empty()) m_mapKeysByDin.erase(keys);
}

void CDeviceInfoMap::RebuildIndexLocked() {
    m_mapKeysByDin.clear();
    for (const auto& [key, record] : m_map) IndexLocked(key, record.u64Din);
}

// The product store in the common info database: the product records (section "Product"/"PidInfo",
// array "PidArray") and the network-link texts ("Product"/"NetLinkInfo", array "NetLinkArray"),
// one section per product in ascending product id. The texts are saved but never loaded. Called
// with copies of the manager's maps; the info storage's lock orders the calls.
#pragma once

#include <cstdint>
#include <map>

#include "core/devices/device_records.h"

using ProductInfoMap = std::map<uint32_t, tag_st_product_info>;
using ProductNetLinkMap = std::map<uint32_t, tag_st_product_netlink_info>;

void SaveProductInfoList(const ProductInfoMap& products);
void SaveProductNetLinkInfoList(const ProductNetLinkMap& links);
// The stored products (each logged as an answer is); empty when none are stored.
ProductInfoMap LoadProductInfoList();

// The device manager: the core's owner of what it knows about devices. It keeps the account's
// device list (as the server last delivered it, merged with the status answers and kept in the
// account's database), the list of a local set-up and the product records and network-link texts;
// it issues the device requests through the binding, status and product-information components
// (a using-state component takes the answers of a request nothing here sends),
// merges their results and announces each change through `IIMNotify`.
//
// Threads: requests, results, pushes and the status timer run on "Main" (checked). The reads
// (GetDeviceList, CopyDeviceList, GetDeviceInfo, GetProductInfo) and LoadProductInfoList run in
// place on any thread, and so does Bind when the flat API calls it; LoadLocalDeviceData called
// elsewhere waits for "Main", where the list is saved, and runs there.
// Each device map has its own lock, `m_lockProduct` guards both product maps and `m_lockPending`
// the pending bind device; no lock is held while a component or `IIMNotify` is called.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/devices/cloud_print.h"
#include "core/devices/device_bind.h"
#include "core/devices/device_info_map.h"
#include "core/devices/device_list_store.h"
#include "core/devices/device_records.h"
#include "core/devices/device_status.h"
#include "core/devices/device_using_state.h"
#include "core/devices/product_info.h"
#include "core/devices/product_info_store.h"
#include "platform/base/async_call.h"
#include "platform/base/buffer.h"

// Operation codes of IIMNotify::OnDeviceOperationRst.
enum : uint32_t {
    kDeviceOpBind = 2,
    kDeviceOpErase = 3,
    kDeviceOpSetRemark = 4,
    kDeviceOpProductInfo = 5,
    kDeviceOpUnBind = 7,
    kDeviceOpFetchList = 10,
    kDeviceOpQueryStatus = 11,
};

class CDeviceMgr : public IDeviceBind,
                   public IDeviceStatus,
                   public IProductInfo,
                   public IDeviceUsingState,
                   public ICloudPrint,
                   public CAsynCall {
public:
    // Fetch states.
    enum : uint32_t { kNeverFetched = 0, kFetching = 1, kFetched = 2 };
    // The one timer: a status query of every listed device after a bind.
    static constexpr uint32_t kStatusTimerId = 1;
    static constexpr uint32_t kStatusTimerMs = 6000;

    // Makes itself the sink of its components, of the process's product queries and of cloud print.
    CDeviceMgr();
    ~CDeviceMgr() override;
    CDeviceMgr(const CDeviceMgr&) = delete;
    CDeviceMgr& operator=(const CDeviceMgr&) = delete;

    // The device list.
    bool FetchDeviceList();
    // Appends the list; when it was never fetched (or the last fetch failed) also starts a fetch.
    void GetDeviceList(std::vector<tag_st_device_info>* out);
    void CopyDeviceList(std::vector<tag_st_device_info>* out) const;
    bool GetDeviceInfo(uint64_t din, tag_st_device_info* out) const;
    void UpdateDeviceInfo(const tag_st_device_info& record);
    // Replaces the list by the stored one; announces nothing. Runs on "Main" (waits for it).
    bool LoadLocalDeviceData();
    bool QueryDeviceStatus(const std::vector<uint64_t>& dins);
    bool SetDeviceVasFlag(const std::array<uint32_t, 5>& words);
    uint32_t GetFetchState() const { return m_dwFetchState.load(); }

    // Binding. Bind also runs on the flat API caller's thread.
    bool Bind(uint64_t din, tag_bi_buf bindToken, uint32_t userType);
    bool UnBind(uint64_t din);
    bool SetRemark(uint64_t din, const bi_str_utf8& remark);
    bool QueryIsDeviceHasBeenBinded(uint32_t productId, const bi_str_utf8& serialNum);
    bool FetchBinderListImpl(uint64_t din, uint64_t sequence, uint32_t startIndex, uint32_t count);
    // The engine's form: din and sequence as (low, high) word pairs, then start index and count.
    bool FetchBinderList(const std::array<uint32_t, 6>& words);

    // Products.
    bool FetchProductInfo(uint32_t productId);
    bool GetProductInfo(uint32_t productId, tag_st_product_info* out) const;
    void LoadProductInfoList();

    // Cloud print: the command goes out through the cloud-print manager, on the caller's thread.
    bool SendCloudPrintCmd(const bi_str_utf8& serialNum, uint32_t productId, uint64_t din,
                           const bi_str_utf8& text1, const bi_str_utf8& text2, const bi_str_utf8& text3,
                           const std::array<uint32_t, 9>& words);
    // ICloudPrint: a print-job event, passed to IIMNotify::OnPrintJobNotify.
    void OnPrintJobNotify(uint32_t eventType, bi_str_utf8 jobId, uint64_t din, uint32_t eventValue) override;

    // The set-up events handed on by the notification object.
    void OnSetupComplete(uint64_t din, uint32_t error);
    void OnDeviceList(const tag_st_nfc_device_list* list);

    // IDeviceBind.
    void OnBindResult(uint64_t din, uint32_t userType, uint32_t result) override;
    void OnUnBindResult(uint64_t din, uint32_t result) override;
    void OnEraseResult(uint64_t din, uint32_t result) override;
    void OnFetchDeviceList(std::vector<tag_st_device_info> list, uint32_t result) override;
    void OnSetRemarkResult(uint64_t din, uint32_t result, bi_str_utf8 remark) override;
    void OnDeviceBindNotify(uint64_t din, uint32_t type, bi_str_utf8 message, uint64_t account) override;
    void OnQueryIsDeviceHasBeenBinded(const bi_str_utf8& serialNum, uint32_t result, uint32_t bound,
                                      uint64_t account, uint64_t din, uint32_t attribute,
                                      const bi_str_utf8& publicName) override;
    void OnAuthReqResult(uint64_t din, uint32_t result, const std::string& message) override;
    void OnTransferResult(uint64_t din, uint32_t result, const std::string& message) override;
    void OnFetchBinderList(uint64_t din, uint32_t result, uint64_t sequence, uint32_t indexWord,
                           const std::vector<tag_st_binder>& binders) override;
    // IDeviceStatus.
    void OnDeviceStatus(std::vector<tag_st_device_status> list, uint32_t result) override;
    // IProductInfo.
    void OnFetchProductInfo(uint32_t result, const tag_st_product_info& record) override;
    void OnProductNetLinkInfo(uint32_t result, const tag_st_product_netlink_info& record) override;
    // IDeviceUsingState: passed on to IIMNotify::OnDeviceMgrEvent8 and OnDeviceMgrEvent9.
    void OnUsingStateResult(uint32_t word1, std::string text, uint32_t word2) override;
    void OnUsingStateResultEx(uint32_t word1, std::string text1, std::string text2, uint32_t word2,
                              uint32_t word3) override;

    // The status timer's expiry.
    void OnTimer(uint32_t id);

private:
    class StatusTimer;

    // The fetch a first read starts, on "Main".
    bool FetchForRead();
    // The bind request proper, on "Main".
    bool SendBind(uint64_t din, tag_bi_buf bindToken, uint32_t userType);
    void SaveDeviceList();
    // An unbind or erase answered: a device the server let go leaves the list, and the operation
    // is reported.
    void OnDeviceGone(uint64_t din, uint32_t operation, uint32_t result);
    void StartStatusTimer();
    // The product ids to query once per process: those of `list` and those `products` already holds.
    template <class M>
    static std::vector<uint32_t> ProductIdsToQuery(const std::vector<tag_st_device_info>& list,
                                                   const M& products);
    tag_st_device_info PendingBindDevice() const;

    std::unique_ptr<CDeviceBind> m_pDeviceBind;
    std::unique_ptr<CDeviceUsingState> m_pDeviceUsingState;
    std::unique_ptr<CDeviceStatus> m_pDeviceStatus;
    CDeviceInfoMap m_mapServerDevice;
    CDeviceInfoMap m_mapNfcDevice;
    mutable std::mutex m_lockPending;
    tag_st_device_info m_PendingBindDevice;
    CDeviceListStore m_ListStore;
    mutable std::mutex m_lockProduct;
    ProductInfoMap m_mapProductInfo;
    ProductNetLinkMap m_mapProductNetLink;
    std::atomic<uint32_t> m_dwFetchState{kNeverFetched};
    std::unique_ptr<StatusTimer> m_pStatusTimer;  // made on "Main" when first armed
};

// Created on first use under a process-wide lock; lives until the process ends.
CDeviceMgr* GetDeviceMgr();

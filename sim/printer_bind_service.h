// The back end's printer side: the bind-status check "brovacloud.device_check_bindstatus" in the
// host CS command table, and the printers' type configuration page served by a web server. The
// check reads the request's four text fields by hand (1 serial number, 2 make and model, 3 product
// number, 4 printer id) and answers per serial number: status 1, status 2 with or without a QR
// code, a non-zero "int32_ret", or silence (unknown printers are silent too). The page is the
// script text 'AMDATA["25-HP_CONFIG"] = <JSON>;window._Callback...' listing the supported models;
// switches drop a marker or break the JSON. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/backend.h"
#include "sim/web_server.h"

namespace sim {

class PrinterBindService {
public:
    static constexpr const char* kBindStatusCmd = "brovacloud.device_check_bindstatus";
    static constexpr const char* kTypeConfigPath = "/printer/type_config.js";
    enum class Answer { kSilent, kStatus1, kStatus2, kStatus2NoQr, kRefused };
    enum class PageFault { kNone, kNoBeginMarker, kNoEndMarker, kBadJson };
    struct Model {
        std::string strMakeAndModel, strProductNumber, strTipUrl, strTipUrl2;
    };
    struct Query {
        std::string strSerialNumber, strMakeAndModel, strProductNumber, strPrinterId;
    };
    struct Binding {
        Answer answer = Answer::kSilent;
        uint64_t u64Din = 0;  // the printer's device id, for status 2
        std::string strQrPicUrl, strQrOpenUrl;
    };

    explicit PrinterBindService(Backend& backend);
    // The type configuration page on `web`, at kTypeConfigPath.
    void ServePage(WebServer& web);

    void SetModels(std::vector<Model> models);
    void SetPageFault(PageFault fault);
    void SetBinding(const std::string& serialNumber, Binding binding);
    std::vector<Query> Queries() const;
    size_t PageRequests() const;
    std::string PageText() const;

    // The fields of a request body; nothing for bytes that are not one.
    static std::optional<Query> ReadQuery(const CBIBuffer& body);

private:
    std::optional<CBIBuffer> Check(const SimRequest& request);
    std::optional<CBIBuffer> Refusal(const SimRequest& request);

    mutable std::mutex m_mutex;
    std::vector<Model> m_vecModels;
    PageFault m_pageFault = PageFault::kNone;
    std::map<std::string, Binding> m_mapBindings;
    std::vector<Query> m_vecQueries;
    size_t m_nPageRequests = 0;
};

}  // namespace sim

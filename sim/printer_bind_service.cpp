/*
 * Answers printer bind checks and serves the printer type page from state that setters store
 * beforehand. A check request is decoded by hand, recorded, and answered from the binding kept for
 * its serial number, while a second handler turns the same binding into a return code. The page is
 * rendered afresh from the stored models for each request, with an optional defect. Handlers and
 * setters share one non-recursive mutex, so no method here calls another locking method while
 * holding it.
 */
#include "sim/printer_bind_service.h"

#include <json/json.h>

#include "sim/host_cs_command.h"

namespace sim {
namespace {

constexpr int32_t kRefusedRet = -2;

// Writes seven bits per byte, lowest first, with the top bit set on each byte but the last. 300
// becomes AC 02: the low seven bits 2C with 80 added, then 300 >> 7 = 2. Zero still yields one
// byte.
void Varint(std::string& out, uint64_t value) {
    for (; value >= 0x80; value >>= 7) out += static_cast<char>(value | 0x80);
    out += static_cast<char>(value);
}

// Emits tag, byte length and raw bytes. Type 2 in the tag's low three bits marks a length-prefixed
// field, so field 3 gets the tag 3 << 3 | 2 = 26. Empty text is still written, with length 0.
void TextField(std::string& out, uint32_t field, const std::string& text) {
    Varint(out, field << 3 | 2);
    Varint(out, text.size());
    out += text;
}

// Gives four bytes, highest first; -2 becomes FF FF FF FE. The cast to unsigned comes before the
// shift so that no sign bits are shifted in.
CBIBuffer BigEndian(int32_t value) {
    CBIBuffer out;
    for (int shift = 24; shift >= 0; shift -= 8) out.Append(static_cast<uint8_t>(static_cast<uint32_t>(value) >> shift));
    return out;
}

}  // namespace

// Both handlers capture this, so the service must stay alive as long as the backend may call them.
PrinterBindService::PrinterBindService(Backend& backend) {
    backend.SetHandler(kBindStatusCmd, [this](const SimRequest& r) { return Check(r); });
    backend.SetHandler(std::string(kBindStatusCmd) + kHostCSRetSuffix, [this](const SimRequest& r) { return Refusal(r); });
}

void PrinterBindService::ServePage(WebServer& web) {
    web.SetCgiHandler(kTypeConfigPath, [this](const WebServer::CgiCall&) {
        {
            // The lock ends with this block because PageText takes the same mutex; holding it
            // across that call would deadlock.
            std::lock_guard lock(m_mutex);
            ++m_nPageRequests;
        }
        return WebServer::CgiReply{200, PageText()};
    });
}

void PrinterBindService::SetModels(std::vector<Model> models) {
    std::lock_guard lock(m_mutex);
    m_vecModels = std::move(models);
}

void PrinterBindService::SetPageFault(PageFault fault) {
    std::lock_guard lock(m_mutex);
    m_pageFault = fault;
}

void PrinterBindService::SetBinding(const std::string& serialNumber, Binding binding) {
    std::lock_guard lock(m_mutex);
    // Replaces an earlier binding whole. A check that has already copied the old one still answers
    // with it.
    m_mapBindings[serialNumber] = std::move(binding);
}

std::vector<PrinterBindService::Query> PrinterBindService::Queries() const {
    std::lock_guard lock(m_mutex);
    return m_vecQueries;
}

size_t PrinterBindService::PageRequests() const {
    std::lock_guard lock(m_mutex);
    return m_nPageRequests;
}

std::string PrinterBindService::PageText() const {
    std::lock_guard lock(m_mutex);
    // Starts as an array so that an empty model list is written as [] and not as null.
    Json::Value list(Json::arrayValue);
    for (const Model& m : m_vecModels) {
        Json::Value item;
        item["MakeAndModel"] = m.strMakeAndModel;
        item["ProductNumber"] = m.strProductNumber;
        item["tip_url"] = m.strTipUrl;
        item["tip_url2"] = m.strTipUrl2;
        list.append(item);
    }
    Json::Value root;
    root["support_list"] = list;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    std::string json = Json::writeString(writer, root);
    // Half of the object can't parse, since its closing brace is gone. With no models the 19
    // characters {"support_list":[]} shrink to the first 9. The markers around it stay intact.
    if (m_pageFault == PageFault::kBadJson) json = json.substr(0, json.size() / 2);
    const std::string begin = m_pageFault == PageFault::kNoBeginMarker ? "AMDATA[\"25-HP\"] = " : "AMDATA[\"25-HP_CONFIG\"] = ";
    const std::string end = m_pageFault == PageFault::kNoEndMarker ? ";" : ";window._Callback && window._Callback();";
    return "var AMDATA = AMDATA || {};\n" + begin + json + end + "\n";
}

// Walks the body field by field. 0A 02 41 42 reads as tag 10 (field 1, type 2), length 2, serial
// number "AB". An empty body is a valid query with four empty strings, while one malformed field
// discards the whole result.
std::optional<PrinterBindService::Query> PrinterBindService::ReadQuery(const CBIBuffer& body) {
    const uint8_t* p = body.GetBuffer();
    size_t left = body.GetSize();
    const auto varint = [&](uint64_t& out) {
        out = 0;
        // Shifts run from 0 to 63, so a number may take ten bytes at most; a tenth byte that still
        // has its top bit set fails.
        for (int shift = 0; shift < 64; shift += 7) {
            if (left == 0) return false;
            const uint8_t b = *p++;
            --left;
            out |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    };
    Query query;
    std::string* fields[] = {&query.strSerialNumber, &query.strMakeAndModel, &query.strProductNumber, &query.strPrinterId};
    while (left > 0) {
        uint64_t tag = 0, length = 0;
        // The length is compared with what is left after its own bytes were consumed, which keeps
        // the assign and the pointer step below inside the body.
        if (!varint(tag) || (tag & 7) != 2 || !varint(length) || length > left) return std::nullopt;
        const uint64_t field = tag >> 3;
        // Other field numbers are skipped by their length; a repeated field overwrites the earlier
        // value.
        if (field >= 1 && field <= 4) fields[field - 1]->assign(reinterpret_cast<const char*>(p), length);
        p += length;
        left -= length;
    }
    return query;
}

// Yields 0 for an unreadable body, an unknown printer and every answer other than kRefused.
// Queries are recorded in Check only, not here.
std::optional<CBIBuffer> PrinterBindService::Refusal(const SimRequest& request) {
    const std::optional<Query> query = ReadQuery(request.bufBody);
    std::lock_guard lock(m_mutex);
    const auto it = query ? m_mapBindings.find(query->strSerialNumber) : m_mapBindings.end();
    return BigEndian(it != m_mapBindings.end() && it->second.answer == Answer::kRefused ? kRefusedRet : 0);
}

std::optional<CBIBuffer> PrinterBindService::Check(const SimRequest& request) {
    const std::optional<Query> query = ReadQuery(request.bufBody);
    if (!query) return std::nullopt;
    Binding binding;
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the lookup, so queries for unknown printers are kept too; unreadable
        // bodies have already returned.
        m_vecQueries.push_back(*query);
        const auto it = m_mapBindings.find(query->strSerialNumber);
        if (it == m_mapBindings.end()) return std::nullopt;
        // Copied so that the reply can be built after the lock is released.
        binding = it->second;
    }
    std::string reply;
    switch (binding.answer) {
        case Answer::kSilent:
        case Answer::kRefused:
            return std::nullopt;
        case Answer::kStatus1:
            Varint(reply, 1 << 3);
            Varint(reply, 1);
            break;
        case Answer::kStatus2:
        case Answer::kStatus2NoQr:
            Varint(reply, 1 << 3);
            Varint(reply, 2);
            TextField(reply, 2, std::to_string(binding.u64Din));
            // Without a QR code field 3 is left out altogether rather than sent empty; fields 2
            // and 4 are still sent.
            if (binding.answer == Answer::kStatus2) TextField(reply, 3, binding.strQrPicUrl);
            TextField(reply, 4, binding.strQrOpenUrl);
            break;
    }
    return CBIBuffer(std::string_view(reply));
}

}  // namespace sim

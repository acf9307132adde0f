// A simulated network printer on loopback: an HTTP server (the sim web server) serving its product
// configuration at kProductPath and its ePrint configuration at kEPrintPath, written with the
// prefixes printers use ("prdcfgdyn2:", "prdcfgdyn:", "dd:", "ep:"), and a responder that answers
// the printer search's probe (modules/ostrel/probe_protocol.h) with the printer's address
// "127.0.0.1:<HTTP port>". Switches: its identity (an unsupported model is one the type
// configuration does not list; a model in other letter case), its registration and connection
// states (anything but "registered" and "connected", in any case), a document answered with 500,
// never answered (stall) or as broken XML, and a silent responder or one answering another address.
// Thread-safe; the servers run on threads of their own, on real time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/web_server.h"

namespace sim {

class SimPrinter {
public:
    static constexpr const char* kProductPath = "/config/product.xml";
    static constexpr const char* kEPrintPath = "/config/eprint.xml";
    enum class Document { kProduct, kEPrint };
    enum class Fault { kNone, k500, kStall, kBrokenXml };
    struct Identity {
        std::string strMakeAndModel;
        std::string strSerialNumber;
        std::string strProductNumber;
        std::string strPrinterId;
    };

    explicit SimPrinter(Identity identity);
    ~SimPrinter();
    SimPrinter(const SimPrinter&) = delete;
    SimPrinter& operator=(const SimPrinter&) = delete;

    // "127.0.0.1:<HTTP port>": what the responder answers.
    std::string Address() const;
    // "127.0.0.1:<UDP port>": the line of the search library's target file.
    std::string ProbeTarget() const;

    void SetIdentity(Identity identity);
    void SetStates(std::string registration, std::string connection);
    void SetFault(Document document, Fault fault);
    // Empty: answers with Address(); "-": never answers.
    void SetProbeAnswer(std::string address);
    // Every document request as its path, in arrival order; and the probes answered.
    std::vector<std::string> Requests() const;
    size_t ProbesAnswered() const { return m_nProbes.load(); }

    std::string ProductXml() const;
    std::string EPrintXml() const;

private:
    WebServer::CgiReply Serve(const WebServer::CgiCall& call);
    void RespondProbes();

    mutable std::mutex m_mutex;
    Identity m_identity;
    std::string m_strRegistration = "registered";
    std::string m_strConnection = "connected";
    Fault m_productFault = Fault::kNone;
    Fault m_eprintFault = Fault::kNone;
    std::string m_strProbeAnswer;
    std::vector<std::string> m_vecRequests;
    std::atomic<size_t> m_nProbes{0};
    std::atomic<bool> m_bStop{false};
    int m_nUdp = -1;
    uint16_t m_wUdpPort = 0;
    std::unique_ptr<WebServer> m_pWeb;
    std::thread m_responder;
};

}  // namespace sim

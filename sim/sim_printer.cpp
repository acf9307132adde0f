/*
 * Answers HTTP requests for two XML documents and UDP probes for the printer's address, from the
 * same switchable state. Serve runs for the web server: it logs the path, reads the faults and
 * lets Faulted spoil the finished document. RespondProbes loops on its own thread until the stop
 * flag is set. The setters and both servers meet under m_mutex, so a switch holds from the next
 * request or probe that reads it.
 */
#include "sim/sim_printer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "modules/ostrel/probe_protocol.h"

namespace sim {
namespace {

// The responder looks at the stop flag between polls, so this is about the longest the destructor
// waits for an idle one.
constexpr int kPollMs = 50;

std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

// Broken XML still comes with status 200 and half of the body, say 150 of 301 bytes, so the client
// can notice it only by parsing. A stall is handed to the web server as status 0.
WebServer::CgiReply Faulted(SimPrinter::Fault fault, std::string body) {
    switch (fault) {
        case SimPrinter::Fault::k500: return {500, "printer busy"};
        case SimPrinter::Fault::kStall: return {0, ""};
        case SimPrinter::Fault::kBrokenXml: return {200, body.substr(0, body.size() / 2)};
        case SimPrinter::Fault::kNone: break;
    }
    return {200, std::move(body)};
}

}  // namespace

SimPrinter::SimPrinter(Identity identity) : m_identity(std::move(identity)), m_pWeb(std::make_unique<WebServer>()) {
    m_pWeb->SetCgiHandler("/config/", [this](const WebServer::CgiCall& call) { return Serve(call); });
    m_nUdp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    // The zeroed address asks for port 0, so the system picks a free one and getsockname reads it
    // back. If a step fails, the port stays 0 and no responder starts, but HTTP still works.
    if (m_nUdp >= 0 && bind(m_nUdp, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        getsockname(m_nUdp, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        m_wUdpPort = ntohs(local.sin_port);
        m_responder = std::thread([this] { RespondProbes(); });
    }
}

SimPrinter::~SimPrinter() {
    m_bStop = true;
    // Joined before the socket is closed, so the responder never polls a closed or reused
    // descriptor, and before the web server goes, because the responder calls Address(), which
    // asks it for its port.
    if (m_responder.joinable()) m_responder.join();
    if (m_nUdp >= 0) close(m_nUdp);
    // The web server's handler uses this printer: it goes first.
    m_pWeb.reset();
}

std::string SimPrinter::Address() const { return "127.0.0.1:" + std::to_string(m_pWeb->Port()); }
std::string SimPrinter::ProbeTarget() const { return "127.0.0.1:" + std::to_string(m_wUdpPort); }

void SimPrinter::SetIdentity(Identity identity) {
    std::lock_guard lock(m_mutex);
    m_identity = std::move(identity);
}

// Both change under one lock, so a document never pairs the new registration state with the old
// connection state.
void SimPrinter::SetStates(std::string registration, std::string connection) {
    std::lock_guard lock(m_mutex);
    m_strRegistration = std::move(registration);
    m_strConnection = std::move(connection);
}

// The fault stays on that document until it is set again; kNone brings back normal answers.
void SimPrinter::SetFault(Document document, Fault fault) {
    std::lock_guard lock(m_mutex);
    (document == Document::kProduct ? m_productFault : m_eprintFault) = fault;
}

void SimPrinter::SetProbeAnswer(std::string address) {
    std::lock_guard lock(m_mutex);
    m_strProbeAnswer = std::move(address);
}

std::vector<std::string> SimPrinter::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_vecRequests;
}

std::string SimPrinter::ProductXml() const {
    std::lock_guard lock(m_mutex);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<prdcfgdyn2:ProductConfigDyn xmlns:prdcfgdyn2=\"urn:sim:prdcfgdyn2\" xmlns:prdcfgdyn=\"urn:sim:prdcfgdyn\" "
           "xmlns:dd=\"urn:sim:dd\"><prdcfgdyn:ProductInformation>"
           "<dd:MakeAndModel>" + Escaped(m_identity.strMakeAndModel) + "</dd:MakeAndModel>"
           "<dd:SerialNumber>" + Escaped(m_identity.strSerialNumber) + "</dd:SerialNumber>"
           "<dd:ProductNumber>" + Escaped(m_identity.strProductNumber) + "</dd:ProductNumber>"
           "</prdcfgdyn:ProductInformation></prdcfgdyn2:ProductConfigDyn>\n";
}

std::string SimPrinter::EPrintXml() const {
    std::lock_guard lock(m_mutex);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ep:ePrintConfigDyn xmlns:ep=\"urn:sim:ep\">"
           "<ep:RegistrationState>" + Escaped(m_strRegistration) + "</ep:RegistrationState>"
           "<ep:XMPPConnectionState>" + Escaped(m_strConnection) + "</ep:XMPPConnectionState>"
           "<ep:PrinterID>" + Escaped(m_identity.strPrinterId) + "</ep:PrinterID>"
           "</ep:ePrintConfigDyn>\n";
}

WebServer::CgiReply SimPrinter::Serve(const WebServer::CgiCall& call) {
    // Drops the query: "/config/eprint.xml?a=1" becomes "/config/eprint.xml". Without a '?' find
    // gives npos and the whole target is kept.
    const std::string path = call.target.substr(0, call.target.find('?'));
    Fault productFault, eprintFault;
    {
        // Released before the documents are built: ProductXml and EPrintXml lock the same
        // non-recursive mutex. The path is logged before it is matched, so pages answered with 404
        // are listed too.
        std::lock_guard lock(m_mutex);
        m_vecRequests.push_back(path);
        productFault = m_productFault;
        eprintFault = m_eprintFault;
    }
    if (path == kProductPath) return Faulted(productFault, ProductXml());
    if (path == kEPrintPath) return Faulted(eprintFault, EPrintXml());
    return {404, "no such page"};
}

void SimPrinter::RespondProbes() {
    while (!m_bStop) {
        pollfd waiting{m_nUdp, POLLIN, 0};
        if (poll(&waiting, 1, kPollMs) <= 0) continue;
        // One byte more than the limit, so an oversized datagram shows as too long instead of
        // being cut to exactly kMaxDatagram.
        char datagram[ostrel::kMaxDatagram + 1];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = recvfrom(m_nUdp, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got <= 0) continue;
        const std::optional<std::string> nonce = ostrel::ReadProbe(std::string_view(datagram, static_cast<size_t>(got)));
        if (!nonce) continue;
        std::string address;
        {
            // Copied out so that the setters need not wait for the send.
            std::lock_guard lock(m_mutex);
            address = m_strProbeAnswer;
        }
        if (address == "-") continue;
        if (address.empty()) address = Address();
        const std::string answer = ostrel::AnswerDatagram(*nonce, address);
        sendto(m_nUdp, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        // Counted after the send, so a client may hold the answer a moment before ProbesAnswered()
        // shows it; silent probes are not counted.
        ++m_nProbes;
    }
}

}  // namespace sim

// Printer discovery through the search library against simulated printers on loopback, the back
// end's bind-status check and its type configuration page: what a command from the PC or a phone
// leads to (the bind-status request, the CC message to the phone, the tip).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_services.h"
#include "platform/host/message_loop.h"
#include "platform/host/printer_events.h"
#include "plugin/host_context.h"
#include "plugin/nex_config.h"
#include "sim/cc_message_recorder.h"
#include "sim/host_cs_command.h"
#include "sim/printer_bind_service.h"
#include "sim/sim_printer.h"
#include "webbridge/printer_discovery_plugin.h"

namespace {

using sim::PrinterBindService;
using sim::SimPrinter;
using webbridge::PrinterDiscoveryPlugin;

constexpr uint64_t kPhone = 0x100000002ULL;
constexpr uint64_t kPrinterDin = 9100000777ULL;
// The fields are make and model, serial number, product number and printer id. Jet 1 with P1 is
// the model the fixture lists as supported; Other 9 with P9 is not listed, so its flow ends at the
// support check.
const SimPrinter::Identity kJet{"Jet 1", "SN-1", "P1", "PID-1"};
const SimPrinter::Identity kOther{"Other 9", "SN-9", "P9", "PID-9"};

// What a CC message carried, as one line: din, QR open URL, QR picture URL, tip URL.
std::string CCLine(const std::vector<uint8_t>& bytes) {
    CComPtr<IMVData> bag, printer, state;
    Util::Data::CreateMVData(&bag);
    if (FAILED(bag->Deserialize(bytes.data(), bytes.size()))) return "(unreadable)";
    uint32_t cmd = 0;
    // Set to 0 first, so a state that carries no printer din prints as "din=0" and not as an
    // indeterminate value.
    uint64_t din = 0;
    bag->GetDWord("uint32_CMD", &cmd);
    // The second call goes through `printer`, so it may run only when the first one succeeded.
    // Either failure gives a text that no expected line equals, and the comparison in the test
    // then shows what went wrong.
    if (FAILED(bag->GetData("msg_printer", &printer)) || FAILED(printer->GetData("hp_printer_state_info", &state)))
        return "(no state)";
    state->GetUInt64("uint64_printer_din", &din);
    const auto text = [&](const char* key) { return Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(state, key).str()); };
    return Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(bag, "str_service").str()) + " " + std::to_string(cmd) +
           " din=" + std::to_string(din) + " open=" + text("str_printer_qr_open_url") +
           " pic=" + text("str_printer_qr_pic_url") + " tip=" + text("str_printer_tip_url");
}

// Runs one discovery object at a time in a host whose requests go to the simulated back end. A
// test writes the probe targets and bindings before it raises a command, because the search that
// the command starts works from them. Make has to come before a command, and the object has to be
// released while the host is still up.
class PrinterDiscoveryE2ETest : public ::testing::Test {
protected:
    PrinterDiscoveryE2ETest() {
        sim::AddHostCSCommand(m_backend);
        m_bind.ServePage(m_web);
        m_bind.SetModels({{"Jet 1", "P1", "http://tips.invalid/1", "http://tips.invalid/2"}});
        // The settings belong to the whole process, so the destructor clears them again; otherwise
        // a later test would be sent to a web server that is gone.
        vx::Settings::Instance().Set("web.cgi_server", m_web.BaseUrl());
        host::HostServices::Options options;
        options.strDataFolder = m_dir.Path();
        options.strStringTable = NEX_STRING_TABLE;
        options.u64SelfUin = 10001;
        options.csLink = sim::HostCSLink(m_backend);
        m_host = std::make_unique<host::HostServices>(std::move(options));
        // The bytes spell sk-42, the text that the first test looks for in every log record.
        m_host->LoginSession()->SetBuffer("bufZelogin2SKey", {'s', 'k', '-', '4', '2'});
        plugin::SetHostContext(m_host->Context());
        // The library is copied into the test's own data folder, and Targets writes the probe list
        // beside it, so each test has its own list.
        const std::filesystem::path bin = m_dir.Path() + "/plugins/NEX/bin";
        std::filesystem::create_directories(bin);
        std::filesystem::copy_file(NEX_OSTREL_MODULE, bin / "libOstrel.so");
    }
    ~PrinterDiscoveryE2ETest() override {
        // The object goes first, while the host context it was registered with still exists; the
        // global pointer to that context is cleared next, so that it never points at a destroyed
        // host.
        Release();
        plugin::SetHostContext(nullptr);
        m_host.reset();
        vx::Settings::Instance().Clear();
    }
    static void OnMain(const std::function<void()>& block) { ASSERT_TRUE(Util::Misc::RunOnMainLoop(block)); }
    // Waits (real time, as a safety cap) for the peers on their own threads.
    static bool WaitFor(const std::function<bool()>& done) {
        // The cap is 1000 rounds of 10 ms, about 10 s. The manual clock is not moved here, so
        // nothing that waits for a later time on that clock can end the wait.
        for (int i = 0; i < 1000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void Targets(const std::vector<const SimPrinter*>& printers) {
        // Opening the stream empties the file, so the printers of an earlier call are gone and not
        // added to. The stream closes on return, which puts the whole list on disk before the next
        // command is raised.
        std::ofstream out(m_dir.Path() + "/plugins/NEX/bin/printer_probe_targets.txt");
        for (const SimPrinter* p : printers) out << p->ProbeTarget() << "\n";
    }
    // A discovery object as the host makes it: created, started and given the printer events.
    void Make() {
        OnMain([&] {
            // A failure here leaves only the lambda: Init and the registration are skipped, but
            // the test itself runs on.
            ASSERT_EQ(com::CreateInstance<PrinterDiscoveryPlugin>(nullptr, IPluginObject::kIid, m_object.ppv()), S_OK);
            m_object->Init();
            const GUID events[] = {INEXPrinterEvent::kIid};
            m_host->Context()->AddPluginObject(m_object, events);
        });
    }
    void Release() {
        // Lets a test release the object itself and the destructor call this again without harm.
        if (!m_object) return;
        OnMain([&] {
            m_host->Context()->UninitPluginObject(m_object);
            m_object.Release();
        });
    }
    // The cast holds because Make creates no other class. The tests read the object's lists and
    // target inside OnMain, the loop on which it also gets its commands.
    PrinterDiscoveryPlugin* Object() const { return static_cast<PrinterDiscoveryPlugin*>(m_object.get()); }
    void FromPC() {
        // One is expected because Make registers a single object for the printer events; with no
        // object registered, the expectation fails.
        OnMain([&] { EXPECT_EQ(host::RaisePrinterCmdFromPC(*m_host->Context()), 1u); });
    }
    void FromPhone() {
        OnMain([&] { EXPECT_EQ(host::RaisePrinterCmdFromMobile(*m_host->Context(), kPhone), 1u); });
    }
    // The CC messages to the phone from the `from`-th on.
    std::vector<std::string> CCLines(size_t from) {
        const std::vector<std::vector<uint8_t>> messages = m_cc.MessagesTo(kPhone);
        std::vector<std::string> lines;
        // The recorder keeps the messages of the whole test, so a caller passes the count it took
        // beforehand: with 2 recorded earlier and 3 now, only the third is returned. A start at or
        // past the end gives an empty list.
        for (size_t i = from; i < messages.size(); ++i) lines.push_back(CCLine(messages[i]));
        return lines;
    }

    vx::ScopedManualClock m_clock;
    vx::testing::ScopedTempDir m_dir{"nex_printer_e2e"};
    sim::Backend m_backend;
    PrinterBindService m_bind{m_backend};
    sim::CCMessageRecorder m_cc{m_backend};
    sim::WebServer m_web;
    std::unique_ptr<host::HostServices> m_host;
    CComPtr<IPluginObject> m_object;
};

TEST_F(PrinterDiscoveryE2ETest, APCCommandFindsTwoPrintersAndChecksTheReadySupportedOneOnce) {
    SimPrinter jet(kJet), other(kOther);
    Targets({&jet, &other});
    m_bind.SetBinding("SN-1", {PrinterBindService::Answer::kStatus1});
    Make();
    vx::LogCapture log;
    FromPC();
    // The two printers answer on threads of their own, so either flow may end last. Both closing
    // lines must be there before the request lists below can be taken as complete.
    ASSERT_TRUE(WaitFor([&] { return log.Contains("CPrintTipFrame::Show") && log.Contains("not in support list P9"); }));
    OnMain([&] {
        std::vector<std::wstring> hosts;
        for (const auto& p : Object()->PrinterList()) hosts.push_back(p.Host.str());
        // Printers are listed in no fixed order, so both sides are sorted before they are
        // compared.
        std::sort(hosts.begin(), hosts.end());
        std::vector<std::wstring> expected = {Util::Convert::Utf8ToWS("http://" + jet.Address()),
                                              Util::Convert::Utf8ToWS("http://" + other.Address())};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(hosts, expected);
    });
    EXPECT_EQ(jet.Requests(), (std::vector<std::string>{SimPrinter::kProductPath, SimPrinter::kEPrintPath}));
    // The unsupported printer is asked for its product page only: the support check comes before
    // the second page, and so before the bind-status request as well.
    EXPECT_EQ(other.Requests(), (std::vector<std::string>{SimPrinter::kProductPath}));
    EXPECT_TRUE(log.Contains("not in support list P9"));
    const std::vector<PrinterBindService::Query> queries = m_bind.Queries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].strSerialNumber, "SN-1");
    EXPECT_EQ(queries[0].strMakeAndModel, "Jet 1");
    EXPECT_EQ(queries[0].strProductNumber, "P1");
    EXPECT_EQ(queries[0].strPrinterId, "PID-1");
    // One load of the configuration page serves both printers.
    EXPECT_EQ(m_bind.PageRequests(), 1u);
    // No phone asked: no CC message; the session key never reaches the log.
    EXPECT_EQ(m_cc.Count(), 0u);
    for (const vx::LogRecord& r : log.Records()) EXPECT_EQ(r.text.find("sk-42"), std::string::npos) << r.text;
}

TEST_F(PrinterDiscoveryE2ETest, WhatAPhonesCommandLeadsToByPrinterAndAnswer) {
    using A = PrinterBindService::Answer;
    using F = SimPrinter::Fault;
    struct Case {
        const char* name;
        SimPrinter::Identity identity;
        const char* registration;
        const char* connection;
        F productFault;
        A answer;
        const char* endLog;  // the last line of the case's flow
        std::vector<std::string> cc;
        const char* tip;  // the tip asked for; null for none
    };
    // The two expected texts differ in what follows "tip=": with a QR code the tip URL stays
    // empty, and without one the row appends the tip URL it expects.
    const std::string qr = "din=9100000777 open=http://qr.invalid/open pic=http://qr.invalid/pic.png tip=";
    const std::string none = "din=0 open= pic= tip=";
    // Without a QR code, a printer that is both registered and connected gets the second tip URL,
    // and otherwise the first. The model is matched without regard to letter case, but the states
    // are matched exactly: "Registered" with "Connected" leads to the first URL. The last four
    // rows end before any tip or message.
    const Case cases[] = {
        {"status 2 with a QR code", kJet, "registered", "connected", F::kNone, A::kStatus2, "CPrintTipFrame::Show",
         {"printer 6 " + qr}, "str_qr_pic_url=http://qr.invalid/pic.png tip_url="},
        {"status 2 without a QR code", kJet, "registered", "connected", F::kNone, A::kStatus2NoQr, "CPrintTipFrame::Show",
         {"printer 6 " + none + "http://tips.invalid/2"}, "str_qr_pic_url= tip_url=http://tips.invalid/2"},
        {"status 1", kJet, "registered", "connected", F::kNone, A::kStatus1, "CPrintTipFrame::Show",
         {"printer 6 " + none + "http://tips.invalid/2"}, "str_qr_pic_url= tip_url=http://tips.invalid/2"},
        {"model in other letter case", {"JET 1", "SN-1", "p1", "PID-1"}, "registered", "connected", F::kNone, A::kStatus1,
         "CPrintTipFrame::Show", {"printer 6 " + none + "http://tips.invalid/2"}, "str_qr_pic_url= tip_url=http://tips.invalid/2"},
        {"not registered", kJet, "unregistered", "connected", F::kNone, A::kStatus1, "CPrintTipFrame::Show",
         {"printer 6 " + none + "http://tips.invalid/1"}, "str_qr_pic_url= tip_url=http://tips.invalid/1"},
        {"state in other letter case", kJet, "Registered", "Connected", F::kNone, A::kStatus1, "CPrintTipFrame::Show",
         {"printer 6 " + none + "http://tips.invalid/1"}, "str_qr_pic_url= tip_url=http://tips.invalid/1"},
        {"not connected", kJet, "registered", "disconnected", F::kNone, A::kStatus1, "CPrintTipFrame::Show",
         {"printer 6 " + none + "http://tips.invalid/1"}, "str_qr_pic_url= tip_url=http://tips.invalid/1"},
        {"unsupported model", kOther, "registered", "connected", F::kNone, A::kStatus1, "not in support list", {}, nullptr},
        {"refused check", kJet, "registered", "connected", F::kNone, A::kRefused, "OnSendCsRecvReply nRet = -2", {}, nullptr},
        {"product page 500", kJet, "registered", "connected", F::k500, A::kStatus1, "dwStep=2 error_code=3", {}, nullptr},
        {"broken product page", kJet, "registered", "connected", F::kBrokenXml, A::kStatus1, "dwStep=2 error_code=0", {},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimPrinter printer(c.identity);
        printer.SetStates(c.registration, c.connection);
        printer.SetFault(SimPrinter::Document::kProduct, c.productFault);
        Targets({&printer});
        // The binding holds the din and both URLs in every row, so the empty fields expected for
        // status 1 come from the kind of answer and not from missing data.
        m_bind.SetBinding(c.identity.strSerialNumber,
                          {c.answer, kPrinterDin, "http://qr.invalid/pic.png", "http://qr.invalid/open"});
        const size_t before = m_cc.MessagesTo(kPhone).size();
        // This value is kept in the plug-in's configuration and not in the object, so a new object
        // alone would still find what the last case left there.
        OnMain([] { plugin::NEXConfig().SetInt("NEXPrinter_Last_Mobile_CMD", 0); });
        Make();
        // A new capture for each case, begun before the command, so the closing line of an earlier
        // case cannot end this case's wait.
        vx::LogCapture log;
        FromPhone();
        // The CC message goes out on the host's link task, the tip line is the flow's last.
        ASSERT_TRUE(WaitFor([&] { return log.Contains(c.endLog) && m_cc.MessagesTo(kPhone).size() >= before + c.cc.size(); }));
        EXPECT_EQ(CCLines(before), c.cc);
        if (c.tip) {
            EXPECT_TRUE(log.Contains(std::string("CPrintTipFrame::Show ") + c.tip));
        } else {
            EXPECT_FALSE(log.Contains("CPrintTipFrame::Show"));
        }
        // The target is cleared once the phone has its message. A flow that ends without one, such
        // as the unsupported model, still holds the phone's id.
        OnMain([&] { EXPECT_EQ(Object()->CCTarget(), c.cc.empty() ? kPhone : 0u); });
        // Empties m_object for the next Make and ends the object's work before `printer` leaves
        // scope.
        Release();
    }
}

}  // namespace

namespace {

TEST_F(PrinterDiscoveryE2ETest, TwoPrintersThatBothLeadToATipShowOnlyTheFirstAndThePhoneGetsOneMessage) {
    // Same model but different serial numbers, so both pass the support check and each gets a
    // bind-status request of its own.
    SimPrinter first(kJet), second({"Jet 1", "SN-2", "P1", "PID-2"});
    Targets({&first, &second});
    m_bind.SetBinding("SN-1", {PrinterBindService::Answer::kStatus1});
    m_bind.SetBinding("SN-2", {PrinterBindService::Answer::kStatus1});
    Make();
    vx::LogCapture log;
    FromPhone();
    ASSERT_TRUE(WaitFor([&] { return log.Contains("has ShowTip") && m_cc.Count() >= 1; }));
    // Both printers are checked, so the second is held back only when its tip is due, not before
    // its request.
    EXPECT_EQ(m_bind.Queries().size(), 2u);
    size_t shown = 0;
    for (const vx::LogRecord& r : log.Records()) shown += r.text.find("CPrintTipFrame::Show") != std::string::npos;
    EXPECT_EQ(shown, 1u);
    EXPECT_EQ(CCLines(0), std::vector<std::string>{"printer 6 din=0 open= pic= tip=http://tips.invalid/2"});
}

TEST_F(PrinterDiscoveryE2ETest, ANewSearchDropsTheLastSearchsStalledPrinterAndFinalReleaseEndsWhatRuns) {
    SimPrinter stalled(kJet), ready({"Jet 1", "SN-2", "P1", "PID-2"});
    // The product page never completes, which keeps the first search running while the second one
    // starts.
    stalled.SetFault(SimPrinter::Document::kProduct, SimPrinter::Fault::kStall);
    Targets({&stalled});
    Make();
    FromPC();
    // The request must have arrived first; otherwise the new search might begin before the old one
    // had anything to drop.
    ASSERT_TRUE(WaitFor([&] { return !stalled.Requests().empty(); }));
    // The phone's search goes on without the stalled printer; the type configuration is kept.
    Targets({&ready});
    // With no answer to the check, the second flow stays open, so the lists below are read while a
    // search is still under way.
    m_bind.SetBinding("SN-2", {PrinterBindService::Answer::kSilent});
    FromPhone();
    ASSERT_TRUE(WaitFor([&] { return m_bind.Queries().size() == 1; }));
    OnMain([&] {
        ASSERT_EQ(Object()->PrinterList().size(), 1u);
        EXPECT_EQ(Object()->PrinterList()[0].Host.str(), Util::Convert::Utf8ToWS("http://" + ready.Address()));
        EXPECT_EQ(Object()->SupportList().size(), 1u);
    });
    // Two searches have run by now but the page was loaded once, so the second used the list kept
    // from the first.
    EXPECT_EQ(m_bind.PageRequests(), 1u);
    // A third search, started and released at once: nothing reaches the released object.
    stalled.SetFault(SimPrinter::Document::kProduct, SimPrinter::Fault::kNone);
    Targets({&stalled});
    OnMain([] { plugin::NEXConfig().SetInt("NEXPrinter_Last_Mobile_CMD", 0); });
    FromPhone();
    Release();
    // The one query is still that of the second search, for SN-2. The third search had a printer
    // that now answers, yet its release came before it could lead to a request.
    EXPECT_EQ(m_bind.Queries().size(), 1u);
}

}  // namespace

// Requests through the core's TCP channel to a loopback echo peer and back, each body enciphered
// and framed by its 4-byte length, one request in flight; the peer is a plain Boost.Asio client
// sending the same frames to the same echo peer. Both check every echoed body before timing.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <list>
#include <mutex>
#include <thread>

#include "bench/bench_check.h"
#include "core/hub.h"
#include "core/transport/tcp_channel.h"
#include "platform/base/cipher.h"
#include "platform/base/sync.h"

namespace {

using boost::asio::ip::tcp;

constexpr int kRequests = 100;
const CBIBuffer kKey(16, 0x5a);

CBIBuffer Payload(size_t size) {
    CBIBuffer body;
    for (size_t i = 0; i < size; ++i) body.Append(static_cast<uint8_t>(i * 31 + 7));
    return body;
}

// The enciphered body behind its length, which counts the whole frame.
CBIBuffer Frame(const CBIBuffer& body) {
    CBIBuffer sealed;
    ek_symmetry_encrypt2(body, &kKey, sealed);
    const auto len = static_cast<uint32_t>(sealed.GetSize() + 4);
    CBIBuffer frame;
    for (int shift = 24; shift >= 0; shift -= 8) frame.Append(static_cast<uint8_t>(len >> shift));
    frame.Append(sealed);
    return frame;
}

bool Opens(const uint8_t* frame, size_t len, const CBIBuffer& body) {
    CBIBuffer plain;
    return len > 4 && ek_symmetry_decrypt2(CBIBuffer(frame + 4, len - 4), &kKey, plain) && plain == body;
}

// Echoes every frame back on the connection it came from; one thread per connection.
class EchoPeer {
public:
    EchoPeer() : m_acceptor(m_io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
        m_port = m_acceptor.local_endpoint().port();
        m_thread = std::thread([this] {
            for (;;) {
                auto socket = std::make_shared<tcp::socket>(m_io);
                boost::system::error_code error;
                m_acceptor.accept(*socket, error);
                if (error) return;
                std::lock_guard lock(m_mutex);
                m_sessions.emplace_back([socket] { Echo(*socket); });
            }
        });
    }
    uint16_t Port() const { return m_port; }

private:
    static void Echo(tcp::socket& socket) {
        std::vector<uint8_t> frame;
        boost::system::error_code error;
        for (;;) {
            frame.resize(4);
            boost::asio::read(socket, boost::asio::buffer(frame), error);
            if (error) return;
            const uint32_t len = (frame[0] << 24) | (frame[1] << 16) | (frame[2] << 8) | frame[3];
            frame.resize(len);
            boost::asio::read(socket, boost::asio::buffer(frame.data() + 4, len - 4), error);
            if (error) return;
            boost::asio::write(socket, boost::asio::buffer(frame), error);
            if (error) return;
        }
    }

    boost::asio::io_context m_io;
    tcp::acceptor m_acceptor;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::list<std::thread> m_sessions;
};

// Lives for the process: connections of finished benchmarks stay open, unused.
EchoPeer& Peer() {
    static auto* peer = new EchoPeer;
    return *peer;
}

// Drives the channel on "Main": each echoed frame is checked and the next request sent.
class ChannelClient : public CBIIChannelExSink {
public:
    explicit ChannelClient(size_t size) : m_body(Payload(size)) {
        core::RunOnMain([this] {
            m_pChannel = new CBITCPChannelEx;  // kept: "Main" may still deliver to it
            m_pChannel->SetSink(this);
            m_pChannel->Connect(0x7F000001, Peer().Port());
        });
        m_connected.Wait();
    }
    // Runs kRequests round trips; true when every echo carried the body.
    bool Run() {
        m_bOk = true;
        core::RunOnMain([this] {
            m_nLeft = kRequests;
            SendOne();
        });
        m_done.Wait();
        return m_bOk;
    }

    void OnConnect(int32_t) override { m_connected.Signal(); }
    void OnRecv(uint32_t, const char*, uint8_t* data, uint32_t len, bool) override {
        m_bOk = m_bOk && Opens(data, len, m_body);
        m_pChannel->RemoveSend(m_dwCookie);
        if (--m_nLeft > 0) {
            SendOne();
        } else {
            m_done.Signal();
        }
    }
    void OnRecvPushMsg(uint64_t, uint64_t, uint32_t, uint64_t, uint32_t, const char*, uint8_t*, uint32_t,
                       bool) override {}
    void OnTimeOut(uint32_t, int32_t) override {
        m_bOk = false;
        m_done.Signal();
    }
    void OnClose() override {}

private:
    void SendOne() {
        const CBIBuffer frame = Frame(m_body);
        m_pChannel->SendData("bench", 6, frame.GetBuffer(), static_cast<uint32_t>(frame.GetSize()),
                             &m_dwCookie, 3, 5000, 1, 0);
    }

    const CBIBuffer m_body;
    CBITCPChannelEx* m_pChannel = nullptr;
    CVXEvent m_connected, m_done;
    int m_nLeft = 0;
    uint32_t m_dwCookie = 0;
    bool m_bOk = true;
};

void BM_TcpRequest_Nex(benchmark::State& state) {
    StartMainTask();
    ChannelClient client(static_cast<size_t>(state.range(0)));
    if (!nexbench::Agree(state, client.Run(), "echoed bodies")) return;
    for (auto _ : state) benchmark::DoNotOptimize(client.Run());
    state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_TcpRequest_Asio(benchmark::State& state) {
    const CBIBuffer body = Payload(static_cast<size_t>(state.range(0)));
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), Peer().Port()));
    socket.set_option(tcp::no_delay(true));
    std::vector<uint8_t> reply;
    auto run = [&] {
        bool ok = true;
        for (int i = 0; i < kRequests; ++i) {
            const CBIBuffer frame = Frame(body);
            boost::asio::write(socket, boost::asio::buffer(frame.GetBuffer(), frame.GetSize()));
            reply.resize(4);
            boost::asio::read(socket, boost::asio::buffer(reply));
            reply.resize((reply[0] << 24) | (reply[1] << 16) | (reply[2] << 8) | reply[3]);
            boost::asio::read(socket, boost::asio::buffer(reply.data() + 4, reply.size() - 4));
            ok = ok && Opens(reply.data(), reply.size(), body);
        }
        return ok;
    };
    if (!nexbench::Agree(state, run(), "echoed bodies")) return;
    for (auto _ : state) benchmark::DoNotOptimize(run());
    state.SetItemsProcessed(state.iterations() * kRequests);
}

}  // namespace

BENCHMARK(BM_TcpRequest_Nex)->Arg(1024)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TcpRequest_Asio)
    ->Arg(1024)
    ->Arg(16384)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

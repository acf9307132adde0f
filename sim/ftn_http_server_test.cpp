// The sim's file-server HTTP side against the system's curl, and an ftn_handler block written
// out by hand.
#include "sim/ftn_http_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/buffer.h"
#include "platform/base/md5.h"
#include "platform/base/testing/temp_dir.h"

namespace {

// Runs curl through the shell and returns its standard output. `args` is pasted into a shell
// command, so callers quote their URLs and headers. `--noproxy '*'` keeps a proxy set in the
// environment away from the loopback server. The exit status is dropped: a failed transfer shows
// up as missing or partial output, which the short-body test relies on.
std::string Curl(const std::string& args) {
    std::string out;
    FILE* p = ::popen(("curl -s --noproxy '*' " + args).c_str(), "r");
    if (!p) return out;
    char buf[4096];
    // Appending by count keeps zero bytes, which make up much of a binary ftn_handler answer.
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

TEST(FtnHttpServerTest, DownloadNeedsItsCookie) {
    sim::FtnHttpServer server;
    server.AddDownload("rk1", "c00kie", "file bytes");
    // The single quotes are part of the string, since the shell would take the `?` as a wildcard.
    const std::string url = "'" + server.BaseUrl() + "/download?rkey=rk1'";
    EXPECT_EQ(Curl("-b FTN5K=c00kie " + url), "file bytes");
    EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' " + url), "403");
    EXPECT_EQ(
        Curl("-o /dev/null -w '%{http_code}' -b FTN5K=c00kie '" + server.BaseUrl() + "/download?rkey=x'"),
        "404");
}

TEST(FtnHttpServerTest, RangeUploadAnswersTheNextOffset) {
    sim::FtnHttpServer server;
    server.ExpectUpload("k", 12);
    const std::string url = "'" + server.BaseUrl() + "/range/k'";
    EXPECT_NE(Curl("-D - -o /dev/null -H 'Range: bytes=0-5' --data-binary abcdef " + url).find("Range: 6"),
              std::string::npos);
    // Out of order: not taken, the server still wants byte 6.
    EXPECT_NE(Curl("-D - -o /dev/null -H 'Range: bytes=8-9' --data-binary ij " + url).find("Range: 6"),
              std::string::npos);
    // Four bytes taken at 6 move the wanted offset to 10, which shows that the refused block left
    // no trace in it.
    EXPECT_NE(Curl("-D - -o /dev/null -H 'Range: bytes=6-9' --data-binary ghij " + url).find("Range: 10"),
              std::string::npos);
    // A body of no announced length.
    EXPECT_NE(
        Curl("-D - -o /dev/null -H 'Transfer-Encoding: chunked' -H 'Range: bytes=10-11' --data-binary kl " +
             url)
            .find("Range: 12"),
        std::string::npos);
    const auto up = server.GetUpload("k");
    EXPECT_EQ(std::string(up.data.begin(), up.data.end()), "abcdefghijkl");
    // A refused block is recorded too: four requests give four entries, and index 1 is the one
    // sent at 8.
    ASSERT_EQ(up.blocks.size(), 4u);
    EXPECT_FALSE(up.blocks[1].accepted);
}

// The writer thread writes a block after its answer has gone: a chunked block's bytes must still
// be there when a big block before it holds the writer up.
TEST(FtnHttpServerTest, ChunkedBlocksReachAnUploadFileBehindBigOnes) {
    vx::testing::ScopedTempDir dir;
    sim::FtnHttpServer server;
    // Each big block is 2 MiB, so the first round covers 0-2097151 and its chunked pair
    // 2097152-2097153; the next round starts at 2097154.
    const std::string big(2 << 20, 'b');
    const std::string bigPath = dir.Path() + "/big";
    std::ofstream(bigPath, std::ios::binary) << big;
    const std::string url = "'" + server.BaseUrl() + "/range/k'";
    std::string args, expected;
    for (int i = 0; i < 3; ++i) {
        const size_t at = expected.size();
        // `--next` gives each request its own Range header within a single curl run. The empty
        // `Expect:` stops curl from waiting for a 100 Continue before a large body.
        args += (i ? " --next " : "") + std::string("-o /dev/null -H 'Expect:' -H 'Range: bytes=") +
                std::to_string(at) + "-" + std::to_string(at + big.size() - 1) + "' --data-binary @" +
                bigPath + " " + url;
        args += " --next -o /dev/null -H 'Expect:' -H 'Transfer-Encoding: chunked' -H 'Range: bytes=" +
                std::to_string(at + big.size()) + "-" + std::to_string(at + big.size() + 1) +
                "' --data-binary kl " + url;
        expected += big + "kl";
    }
    const std::string path = dir.Path() + "/upload";
    // Registered after the loop because the total, 3 * 2097154 = 6291462 bytes, is known only
    // then.
    server.ExpectUploadToFile("k", expected.size(), path);
    Curl(args);
    EXPECT_EQ(server.GetUpload("k").nextOffset, expected.size());
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of data.
    EXPECT_TRUE(written == expected) << "the upload file differs from what was sent";
}

// The block is 16 bytes of head plus the 30 announced, hence the explicit 46: the literal holds
// zero bytes and would end early without a length. "FK" stands in a literal of its own because F
// is a hex digit and would be read into the `\x02` escape before it.
TEST(FtnHttpServerTest, FtnHandlerBlockChecksItsMd5AndFinishes) {
    vx::testing::ScopedTempDir dir;
    sim::FtnHttpServer server;
    server.ExpectUpload("FK", 3);
    // magic, version 1007, 0, rest length 2+1+2+2+20+3 = 30; ukey "u"; fileKey "FK"; size 3,
    // offset 0, data length 3, size high 0, offset high 0; data "xyz".
    const std::string block(
        "\xAB\xCD\x98\x76\x00\x00\x03\xEF\x00\x00\x00\x00\x00\x00\x00\x1E"
        "\x00\x01u\x00\x02"
        "FK"
        "\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00xyz",
        46);
    const std::string path = dir.Path() + "/block";
    std::ofstream(path, std::ios::binary) << block;
    const std::string md5 = vx::ToHex(vx::Md5({reinterpret_cast<const uint8_t*>("xyz"), 3}));
    // The quote opened here is closed by each caller after the digest it appends.
    const std::string base = "--data-binary @" + path + " '" + server.BaseUrl() + "/ftn_handler?bmd5=";

    // A wrong MD5: an error in the head, nothing written.
    const std::string bad = Curl(base + std::string(32, '0') + "'");
    // Sixteen bytes of head and nine of info: the done flag, then the offset as its low word and
    // its high word, both high byte first.
    ASSERT_EQ(bad.size(), 25u);
    EXPECT_EQ(bad.substr(0, 8), std::string("\xAB\xCD\x98\x76\x00\x00\x00\x02", 8));
    // The offset has not moved, so the same block can be sent again with its right MD5 below.
    EXPECT_EQ(server.GetUpload("FK").nextOffset, 0u);

    // Head: magic, error 0, two words; info: finished, next offset 3.
    EXPECT_EQ(Curl(base + md5 + "'"),
              std::string("\xAB\xCD\x98\x76\0\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0\x03\0\0\0\0", 25));
    const auto up = server.GetUpload("FK");
    EXPECT_EQ(std::string(up.data.begin(), up.data.end()), "xyz");
}

TEST(FtnHttpServerTest, FaultsAreUsedOneARequest) {
    sim::FtnHttpServer server;
    server.AddDownload("r", "c", "0123456789");
    // Faults are taken in the order queued: the first request gets the 500, the second the short
    // body, and the third finds the queue empty.
    server.QueueFault(sim::FtnHttpServer::Fault::Status(500, "-29212"));
    server.QueueFault(sim::FtnHttpServer::Fault::ShortBody());
    const std::string url = "-b FTN5K=c '" + server.BaseUrl() + "/download?rkey=r'";
    const std::string first = Curl("-D - " + url);
    EXPECT_NE(first.find("HTTP/1.1 500"), std::string::npos);
    EXPECT_NE(first.find("User-ReturnCode: -29212"), std::string::npos);
    EXPECT_EQ(Curl("-o /dev/null -w '%{size_download}' " + url), "5");  // half, then closed
    EXPECT_EQ(Curl(url), "0123456789");
    // Requests answered with a fault are counted as well.
    EXPECT_EQ(server.RequestCount(), 3u);
}

}  // namespace

/*
 * Exercises the helpers against real files in a temporary folder, mostly through tables of cases
 * whose trace names the failing row. Outputs are preset to a marker such as "keep", which tells a
 * value left alone from one that was cleared. Digests are compared with the system's md5sum, and
 * the session notices run on small fakes that the template accepts in place of the real group,
 * session and operator. Two tests replace process-wide settings, the rename pause and the local
 * address, and put them back before they end.
 */
#include "litetransfer/transfer_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/storage/base64.h"
#include "core/testing/hex.h"
#include "platform/base/cipher.h"
#include "platform/base/log.h"
#include "platform/base/net.h"
#include "platform/base/testing/temp_dir.h"

namespace LiteTransfer {
namespace {

using core::testing::Hex;

std::string Repeat(std::string_view unit, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += unit;
    return out;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the helper under test opens it. An existing file is replaced.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first word of what a shell command prints.
std::string Oracle(const std::string& command) {
    // If the command cannot be started this stays empty, which the caller's length check catches.
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, pipe)) out += buf;
        ::pclose(pipe);
    }
    // md5sum prints the digest, then blanks and the file name; cutting at the first blank leaves
    // the digest. Without a blank the whole output is returned.
    return out.substr(0, out.find(' '));
}

// ---- Paths and names ----

TEST(TransferPath, SplitsAtTheLastBackslashBeforeAnySlash) {
    struct Case {
        const char* path;
        const char* name;
        bool nameOk;
        const char* dir;
        bool dirOk;
        const char* base;  // "keep": left unchanged
        bool baseOk;
        const char* ext;
        bool extOk;
    };
    // In the first row the backslash at index 4 wins over the later slash at 6, so the slash stays
    // part of the name "b/c.txt" and of the base "b/c".
    const Case cases[] = {
        {"C:\\a\\b/c.txt", "b/c.txt", true, "C:\\a\\", true, "b/c", true, "txt", true},
        {"a/b/c", "c", true, "a/b/", true, "c", true, "keep", false},
        {"c.txt", "c.txt", false, "", false, "c", true, "txt", true},
        {"archive.tar.gz", "archive.tar.gz", false, "", false, "archive.tar", true, "gz", true},
        // A dot in a folder name is not the file's extension.
        {"dir.old\\file", "file", true, "dir.old\\", true, "file", true, "keep", false},
        {"/x/", "", true, "/x/", true, "", true, "keep", false},
        {"", "", false, "", false, "keep", false, "keep", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // In the row with the empty path, name and dir must come back empty while base and ext
        // keep the marker.
        vx::strutf8 name = "keep", dir = "keep", base = "keep", ext = "keep";
        EXPECT_EQ(GetFileName(c.path, name), c.nameOk);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(GetFileDir(c.path, dir), c.dirOk);
        EXPECT_EQ(dir, c.dir);
        EXPECT_EQ(GetFileBaseName(c.path, base), c.baseOk);
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(GetFileExt(c.path, ext), c.extOk);
        EXPECT_EQ(ext, c.ext);
    }
}

TEST(TransferPath, MakesEveryReceivedNameLegalAndKeepsItInsideItsFolder) {
    // The two samples separate the ways of counting: the smile is four UTF-8 bytes and two UTF-16
    // units, the accented letter two bytes and one unit.
    const std::string a = "a", e = "e", smile = "\xF0\x9F\x98\x80", eAcute = "\xC3\xA9";
    struct Case {
        std::string name;
        std::string legal;  // empty: refused
    };
    // Two literals need care when edited: "a\x01" is split from "b" because the hex escape would
    // swallow the b, and the one with a NUL passes its length because the text would otherwise end
    // there. In the last cutting row, ten units of the extension would end inside a pair, so nine
    // remain: x and four smiles, 1 + 16 = 17 bytes, which leaves the base 52 - 17 = 35.
    const Case cases[] = {
        {"  a:b?.txt  ", "a_b_.txt"},
        {"C:\\Windows\\evil.dll", "C__Windows_evil.dll"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"<|\"*>", "_____"},
        {std::string("a\x01") + "b\tc\x7F", "a_b_c_"},
        {"\t name \n", "name"},
        {std::string("a\0b", 3), "a_b"},
        {"\xC2\x85x", "_x"},               // a C1 control character
        {"\xFF.txt", "\xEF\xBF\xBD.txt"},  // malformed UTF-8 becomes U+FFFD
        {".hidden", ".hidden"},
        // Cut to 52 UTF-16 units: the base first, then the extension, then both.
        {Repeat(a, 60) + ".txt", Repeat(a, 49) + ".txt"},
        {Repeat(a, 60), Repeat(a, 52) + "."},
        {"b." + Repeat(e, 60), "b." + Repeat(e, 51)},
        {Repeat(a, 50) + "." + Repeat(e, 60), Repeat(a, 42) + "." + Repeat(e, 10)},
        // The base gives way to the extension's UTF-8 bytes.
        {Repeat(a, 50) + "." + Repeat(eAcute, 60), Repeat(a, 32) + "." + Repeat(eAcute, 10)},
        // No cut splits a surrogate pair.
        {Repeat(smile, 60) + ".txt", Repeat(smile, 24) + ".txt"},
        {Repeat(a, 50) + ".x" + Repeat(smile, 30), Repeat(a, 35) + ".x" + Repeat(smile, 4)},
        {"", ""},
        {"   ", ""},
        {".", ""},
        {"..", ""},
        {" .. ", ""},
        {"....", ""},
    };
    const std::string folder = "/recv";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal must clear the output, so the old text may not survive.
        vx::strutf8 legal = "stale";
        EXPECT_EQ(MakeLegalFileName(legal, c.name), !c.legal.empty());
        EXPECT_EQ(legal, c.legal);
        if (c.legal.empty()) continue;
        vx::strutf8 path;
        ASSERT_TRUE(JoinReceivedPath(folder, legal, path));
        // Normalising resolves any ".." in the text of the path, so a name that climbed out would
        // show a different parent folder.
        EXPECT_EQ(std::filesystem::path(path).lexically_normal().parent_path(), folder);
    }
}

TEST(TransferPath, JoinsOnlyOneNameToAFolder) {
    struct Case {
        const char* folder;
        const char* name;
        const char* path;  // null: refused
    };
    // The row "x/../../y" is refused for its slashes; dots beside other characters are fine, as
    // ".a" shows.
    const Case cases[] = {
        {"/recv", "a.txt", "/recv/a.txt"},
        {"/recv/", "a.txt", "/recv/a.txt"},
        {"/recv", ".a", "/recv/.a"},
        {"/recv", "..", nullptr},
        {"/recv", "x/../../y", nullptr},
        {"/recv", "x\\y", nullptr},
        {"/recv", "a\nb", nullptr},
        {"/recv", "", nullptr},
        {"", "a", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Unlike MakeLegalFileName, a refused join leaves the output as it was.
        vx::strutf8 path = "keep";
        EXPECT_EQ(JoinReceivedPath(c.folder, c.name, path), c.path != nullptr);
        EXPECT_EQ(path, c.path ? c.path : "keep");
    }
}

// ---- Files ----

TEST(TransferFile, ChecksExistenceSizeAndEmptiness) {
    vx::testing::ScopedTempDir dir;
    const std::string empty = dir.Path() + "/empty", full = dir.Path() + "/full";
    WriteFile(empty, "");
    WriteFile(full, "abc");

    uint64_t size = 99;
    EXPECT_TRUE(GetFileSize(full, size));
    EXPECT_EQ(size, 3u);
    EXPECT_FALSE(GetFileSize(dir.Path() + "/missing", size));
    EXPECT_FALSE(FileExists(""));
    EXPECT_TRUE(FileExists(full));

    // The order matters: the full file survives its call, the empty one goes in the next, and the
    // repeat then fails because the file no longer opens.
    EXPECT_TRUE(DeleteIfEmpty(full));
    EXPECT_TRUE(FileExists(full));
    EXPECT_TRUE(DeleteIfEmpty(empty));
    EXPECT_FALSE(FileExists(empty));
    EXPECT_FALSE(DeleteIfEmpty(empty));
    EXPECT_FALSE(DeleteIfEmpty(""));

    // Neither x nor y exists yet, so the first call has to create the parent too; the second takes
    // the path for a folder that is already there.
    const std::string nested = dir.Path() + "/x/y";
    EXPECT_TRUE(EnsureDirectory(nested));
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    EXPECT_TRUE(EnsureDirectory(nested));
}

// The rows cover an empty path, a volume that gives no answer, the exact boundary and a real
// volume. With 0 bytes free, needing 0 passes and needing 1 fails, so equality is enough. The real
// volume passes for one byte and cannot have UINT64_MAX bytes free. The /proc rows need Linux.
TEST(TransferFile, ChecksFreeSpaceOfThePathsVolume) {
    vx::testing::ScopedTempDir dir;
    struct Case {
        std::string path;
        uint64_t needed;
        bool ok;
    };
    // /proc reports a volume of 0 bytes, all of them free: a fixed boundary.
    const Case cases[] = {
        {"", UINT64_MAX, true},          {"/proc/file", 0, true},
        {"/proc/file", 1, false},        {"/no/such/folder/file", UINT64_MAX, true},  // not queryable
        {dir.Path() + "/file", 1, true}, {dir.Path() + "/file", UINT64_MAX, false},
    };
    for (const Case& c : cases) {
        // The trace includes the size because the same path appears in more than one row.
        SCOPED_TRACE(c.path + " " + std::to_string(c.needed));
        EXPECT_EQ(CheckFreeSpace(c.path, c.needed), c.ok);
    }
}

TEST(TransferFile, TenMegabyteMD5AgreesWithHeadAndMd5sum) {
    vx::testing::ScopedTempDir dir;
    struct Case {
        size_t size;
        std::string oracle;  // %s: the file
    };
    // The sizes pick out the ends of the read loop: less than one chunk, an end between 10000000
    // and 10002432, and a file longer than the digest covers. In the middle case, 19 full chunks
    // reach 9728000 and the last read asks for 274432 bytes but gets 273000.
    const Case cases[] = {
        {3, "md5sum '%s'"},
        {10001000, "head -c 10002432 '%s' | md5sum"},  // ends inside the shrunk last chunk
        {size_t{20} * 1024 * 1024, "head -c 10002432 '%s' | md5sum"},
    };
    // The fixed seed gives the same content on every run. It carries on from case to case, so
    // reordering the cases changes their bytes but not what is checked.
    uint32_t seed = 0x12345678;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string content(c.size, '\0');
        for (char& ch : content) {
            seed = seed * 1664525u + 1013904223u;
            // The top byte is used because the low bits of such a generator, modulo 2^32, repeat
            // after short periods.
            ch = static_cast<char>(seed >> 24);
        }
        const std::string path = dir.Path() + "/f" + std::to_string(c.size);
        WriteFile(path, content);
        std::string command = c.oracle;
        command.replace(command.find("%s"), 2, path);
        const std::string expected = Oracle(command);
        // Stops here when md5sum or head did not run, rather than comparing with an empty text.
        ASSERT_EQ(expected.size(), 32u);

        uint64_t size = 0;
        vx::stream md5;
        ASSERT_TRUE(GetFileSizeAndMD5(path, size, md5));
        EXPECT_EQ(size, c.size);
        // vx::ToHex is named in full because the ToHex of this namespace writes upper case and
        // md5sum prints lower case.
        EXPECT_EQ(vx::ToHex(md5.Span()), expected);
        // The memory version gets the whole content, so the 20 MB case also checks that it stops
        // at the same byte as the file version.
        vx::stream mem;
        ASSERT_TRUE(CalcMemMD5(content.data(), content.size(), mem));
        EXPECT_EQ(mem, md5);
    }
    uint64_t size = 0;
    vx::stream md5;
    // An empty file opens but yields no byte, while the missing one does not open; both have to
    // give false.
    WriteFile(dir.Path() + "/empty", "");
    EXPECT_FALSE(GetFileSizeAndMD5(dir.Path() + "/empty", size, md5));
    EXPECT_FALSE(GetFileSizeAndMD5(dir.Path() + "/missing", size, md5));
}

TEST(TransferFile, ReceivedFileFailingItsMD5IsRemoved) {
    vx::testing::ScopedTempDir dir;
    const std::string path = dir.Path() + "/got";
    const vx::stream abc = Hex("900150983CD24FB0D6963F7D28E17F72");  // MD5("abc")
    // The log's bThumb looks at bit 52, which is bit 4 of the number shifted by 48: 17 has it, so
    // the flag is 0, and 1 does not, so the flag is 1.
    const uint64_t sourceTask = (uint64_t{17} << 48) | 5, thumbTask = (uint64_t{1} << 48) | 5;
    struct Case {
        vx::stream expected;
        uint64_t taskId;
        bool ok;
        const char* log;
    };
    // The last row is the right digest without its final byte: a matching prefix is not enough,
    // and the file still has to go.
    const Case cases[] = {
        {abc, sourceTask, true, nullptr},
        {Hex("00112233445566778899AABBCCDDEEFF"), thumbTask, false, "bThumb[1], sPath["},
        {Hex("900150983CD24FB0D6963F7D28E17F"), sourceTask, false,
         "MD5Local[900150983CD24FB0D6963F7D28E17F72], MD5Cmp[900150983CD24FB0D6963F7D28E17F]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taskId);
        // Written anew for each case, since a failed check deletes it.
        WriteFile(path, "abc");
        vx::LogCapture log;
        EXPECT_EQ(CheckFileMD5(5, c.taskId, path, c.expected), c.ok);
        EXPECT_EQ(FileExists(path), c.ok);
        if (c.log) {
            EXPECT_TRUE(log.Contains(c.log));
        }
    }
}

TEST(TransferFile, RenameNeverReplacesAndRetriesThreeTimes) {
    vx::testing::ScopedTempDir dir;
    const std::string from = dir.Path() + "/from", to = dir.Path() + "/to", taken = dir.Path() + "/taken";
    std::vector<uint32_t> pauses;
    // Records the waits instead of sleeping, which spares the test 1500 ms for the occupied
    // target. The lambda refers to the local vector, so it has to be taken out again before the
    // test returns.
    SetRenamePauseForTest([&](uint32_t ms) { pauses.push_back(ms); });

    WriteFile(from, "new");
    EXPECT_TRUE(RenameWithRetry(1, 2, from, to));
    EXPECT_EQ(ReadFile(to), "new");
    EXPECT_TRUE(pauses.empty());

    WriteFile(taken, "old");
    vx::LogCapture log;
    EXPECT_FALSE(RenameWithRetry(1, 2, to, taken));
    // Both files must keep their content: a failed rename neither replaces the target nor loses
    // the source.
    EXPECT_EQ(ReadFile(taken), "old");
    EXPECT_EQ(ReadFile(to), "new");
    // Three waits for three attempts: the last failure is followed by one as well.
    EXPECT_EQ(pauses, (std::vector<uint32_t>{500, 500, 500}));
    // Attempts are numbered from 0, so "Times 2" is the third.
    EXPECT_TRUE(log.Contains("Times 2, Rename Fail " + to + " to " + taken));

    // No wait makes an empty path a target: it fails at once.
    pauses.clear();
    EXPECT_FALSE(RenameWithRetry(1, 2, to, ""));
    // A null function restores the real sleep. It comes before the remaining checks, which no
    // longer need the recorder.
    SetRenamePauseForTest(nullptr);
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(ReadFile(to), "new");
}

TEST(TransferFile, HexIsUpperCase) {
    vx::strutf8 text;
    // The bytes 00 and 1F check that leading zeros are kept, AB and 1F that letters come out in
    // upper case.
    EXPECT_TRUE(ToHex(vx::stream{0x00, 0xAB, 0x1F}, text));
    EXPECT_EQ(text, "00AB1F");
}

// ---- Session notices ----

struct FakeGroup {
    // The member names here and in the next two fakes must match those NotifySession uses, because
    // the template finds them by name.
    uint32_t m_dwGroupID = 0;
    uint32_t uMaxBatch = 0;
    uint32_t GetMaxBatchID() const { return uMaxBatch; }
};

struct FakeSession {
    uint64_t uSessionID = 0;
    uint32_t dwGroupID = 0;
    uint32_t dwGroupIndex = 0;
};

struct FakeOperate {
    std::vector<MsgCSBody> sent;
    // Taking nullptr_t makes the build check that no reply handler is passed; any other handler
    // argument would not compile.
    void SendPbMsg(const MsgCSBody& body, std::nullptr_t) { sent.push_back(body); }
};

TEST(NotifySession, SendsOneFileControlForTheSessionOrItsGroup) {
    const PeerHeader peer{1, 2, 3, 4, 1000, 300, 1, 0};
    // The same header with source and destination exchanged, as a reply to a received message
    // needs it; the last two fields stay in place.
    const PeerHeader answer{3, 4, 1, 2, 300, 1000, 1, 0};
    // Its group id 4 differs from the group's 9, so the table shows which one is used: the group's
    // when a group is given, the session's own otherwise.
    const FakeSession session{77, 4, 2};
    struct Case {
        const char* name;
        uint32_t maxBatch;  // of the group
        bool withGroup;
        bool withSession;
        uint32_t op;
        bool outward;
        FileControlItem item;
    };
    // Operators 3, 8 and 10 fall on both sides of the switch to the previous batch. In the row
    // without a group the batch is 0, although maxBatch says 1000, because that number is read
    // from the group alone.
    const Case cases[] = {
        {"group, operator 8", 1000, true, false, 8, true, {kGroupSessionId, 8, 0, 0, "", 9, 0, 999}},
        {"group, operator 3", 1000, true, false, 3, true, {kGroupSessionId, 3, 0, 0, "", 9, 0, 1000}},
        {"group of batch 0", 0, true, false, 8, true, {kGroupSessionId, 8, 0, 0, "", 9, 0, 0}},
        {"session, received", 1000, false, true, 3, false, {77, 3, 0, 0, "", 4, 2, 0}},
        {"session in its group", 1000, true, true, 10, true, {77, 10, 0, 0, "", 9, 2, 999}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeGroup group{9, c.maxBatch};
        FakeOperate operate;
        // The template arguments are spelled out because the group and session parameters are not
        // deduced and would default to CGroup and CSession.
        NotifySession<FakeOperate, FakeGroup, FakeSession>(operate, c.op, c.withGroup ? &group : nullptr,
                                                           c.withSession ? &session : nullptr, c.outward,
                                                           peer);
        ASSERT_EQ(operate.sent.size(), 1u);
        const MsgCSBody& body = operate.sent[0];
        EXPECT_EQ(body.uMsgType, kMsgTypeNotify);
        EXPECT_EQ(body.uMsgSubType, kMsgSubTypeNotify);
        EXPECT_EQ(body.uMsgSubCmd, kSubCmdFileControl);
        EXPECT_EQ(body.header, c.outward ? peer : answer);
        EXPECT_EQ(body.vecFileControl, std::vector<FileControlItem>{c.item});
    }
}

TEST(NotifySession, SendsNothingToAPeerWithoutDestination) {
    const FakeGroup group{9, 5};
    FakeOperate operate;
    vx::LogCapture log;
    // The zero in the fifth place is the destination id. The notice is dropped for it but still
    // logged, which the last check relies on.
    NotifySession<FakeOperate, FakeGroup, FakeSession>(operate, 3, &group, nullptr, true,
                                                       PeerHeader{1, 2, 3, 4, 0, 300, 0, 0});
    EXPECT_TRUE(operate.sent.empty());
    EXPECT_TRUE(log.Contains("dwGroupID[9], uSessionID[0], NotifySession dwOperate[3]"));
}

// ---- LAN URL ----

TEST(LanUrl, CarriesTheFileKeyAndATokenForThisPc) {
    const vx::stream key(std::string_view("0123456789012345"));
    // Fixes the address that goes into the token, so the decrypted bytes can be compared with a
    // known text.
    vx::SetLocalIpOverride(0xC0A80114);
    vx::strutf8 url;
    const bool built = BuildLanUrl(key, vx::stream{0x00, 0x01, 0x02}, 0x7F000001, 8082, url);
    vx::strutf8 untouched = "keep";
    // The five-byte key is expected to fail in the encryption, after the file key has been
    // encoded, so this also checks that a late failure leaves the output alone.
    const bool badKey = BuildLanUrl(vx::stream{1, 2, 3, 4, 5}, vx::stream{0x00}, 0x7F000001, 8082, untouched);
    // Both URLs are built and their results stored before this, so a failing ASSERT below cannot
    // leave the override in place for other tests.
    vx::SetLocalIpOverride(std::nullopt);

    ASSERT_TRUE(built);
    // The file key 00 01 02 is AAEC in Base64.
    const std::string prefix = "http://127.0.0.1:8082/zizizavi/AAEC?token=";
    ASSERT_EQ(url.substr(0, prefix.size()), prefix);
    const std::string token = url.substr(prefix.size());
    // Base64 text is longer than the bytes it stands for, so its own length is room enough. `len`
    // goes in as that room and comes back as the number of bytes decoded.
    std::vector<uint8_t> cipher(token.size() + 1);
    uint32_t len = static_cast<uint32_t>(cipher.size());
    ASSERT_EQ(Base64Decode(token.data(), static_cast<uint32_t>(token.size()), cipher.data(), &len), 0);
    CBIBuffer plain;
    // Decrypting with the same key recovers the fields, so the test need not know the cipher's
    // output.
    ASSERT_TRUE(ek_symmetry_decrypt2(CBIBuffer(cipher.data(), len), &key, plain));
    // version 1, peer account 1001, instance 1, this PC's address: all big-endian.
    EXPECT_EQ(plain, Hex("0001  00000000000003E9  00000001  C0A80114"));

    EXPECT_FALSE(badKey);
    EXPECT_EQ(untouched, "keep");
}

}  // namespace
}  // namespace LiteTransfer

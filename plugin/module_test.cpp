// The plug-in as the host meets it: libNEX.so loaded with dlopen and driven through its exports.
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/base/testing/temp_dir.h"
#include "platform/com/com_ptr.h"
#include "platform/com/registry.h"
#include "platform/host/host_log.h"
#include "plugin/engine_interfaces.h"
#include "plugin/plugin_host_bridge.h"
#include "plugin/property_notify.h"

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using PlainFn = HRESULT (*)();

// A class id the module has no class for, so the lookup of it has to be refused.
constexpr GUID kUnknownClass = com::MakeGuid("{01234567-89AB-CDEF-0123-456789ABCDEF}");
constexpr GUID kEngine = com::MakeGuid("{7D35ACE4-BB82-4614-812E-62A65FA3ADAD}");
constexpr GUID kPublicAvChannel = com::MakeGuid("{7AD468BF-253A-4BF5-827B-EF71FB1F43E7}");  // not built yet

// Loads the module afresh for each test and looks its four entry points up by name, as a COM host
// would. The fatal assertions in SetUp keep a test body from running with a null function pointer;
// TearDown runs even then, which is why it checks the handle.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW makes an unresolved symbol fail here, with a text from dlerror, and not at some
        // later call. RTLD_LOCAL keeps the module's symbols out of the global scope, so the tests
        // reach them through dlsym.
        m_handle = dlopen(NEX_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_handle, nullptr) << dlerror();
        m_getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(m_handle, "DllGetClassObject"));
        m_canUnloadNow = reinterpret_cast<PlainFn>(dlsym(m_handle, "DllCanUnloadNow"));
        m_register = reinterpret_cast<PlainFn>(dlsym(m_handle, "DllRegisterServer"));
        m_unregister = reinterpret_cast<PlainFn>(dlsym(m_handle, "DllUnregisterServer"));
        ASSERT_TRUE(m_getClassObject && m_canUnloadNow && m_register && m_unregister);
    }
    void TearDown() override {
        // The registration test expects its first call to fail for want of a registry, so a store
        // opened by one test must not stay open for the next. A test's temporary directory is gone
        // by now as well.
        com::OpenRegistry("");
        if (m_handle) dlclose(m_handle);
    }
    // A failed lookup is recorded without ending the test, and the pointer comes back empty;
    // callers therefore assert on the result before they use it.
    CComPtr<IClassFactory> Factory(REFCLSID clsid) {
        CComPtr<IClassFactory> factory;
        EXPECT_EQ(m_getClassObject(clsid, IID_OF(IClassFactory), factory.ppv()), S_OK);
        return factory;
    }

    void* m_handle = nullptr;
    GetClassObjectFn m_getClassObject = nullptr;
    PlainFn m_canUnloadNow = nullptr, m_register = nullptr, m_unregister = nullptr;
};

TEST_F(ModuleTest, BridgeFactoryCreatesTheBridgeAndObjectsHoldTheModule) {
    CComPtr<IClassFactory> factory = Factory(plugin::PluginHostBridge::kClsid);
    ASSERT_TRUE(factory);
    EXPECT_EQ(m_canUnloadNow(), S_OK);  // a cached factory does not hold the module

    CComPtr<INEXPluginHostBridge> bridge;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_OF(INEXPluginHostBridge), bridge.ppv()), S_OK);
    ASSERT_TRUE(bridge);
    // One living object is enough to keep the module loaded, even though the factory alone was
    // not.
    EXPECT_EQ(m_canUnloadNow(), S_FALSE);

    // The dispatch operations without a type library.
    UINT count = 0;
    EXPECT_EQ(bridge->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    // With a count of 1 the only index would be 0, so index 1 finds nothing.
    EXPECT_EQ(bridge->GetTypeInfo(1, 0, &info), TYPE_E_ELEMENTNOTFOUND);
    CComPtr<IProvideClassInfo> classInfo;
    EXPECT_EQ(bridge.QueryInterface(classInfo), S_OK);

    // Both pointers hold a reference to the same bridge object. The module may go only when the
    // second one is given back as well.
    classInfo.Release();
    bridge.Release();
    EXPECT_EQ(m_canUnloadNow(), S_OK);

    // A server lock holds the module with no object alive, and needs one matching unlock to let it
    // go.
    EXPECT_EQ(factory->LockServer(1), S_OK);
    EXPECT_EQ(m_canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(0), S_OK);
    EXPECT_EQ(m_canUnloadNow(), S_OK);
}

TEST_F(ModuleTest, ClassesThatAreNotThereAreNotAvailable) {
    for (const GUID& clsid : {kUnknownClass, kPublicAvChannel, GUID_NULL}) {
        // The output starts as a non-null junk value, so the null check below proves that the
        // refusing call wrote to it.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(m_getClassObject(clsid, IID_OF(IClassFactory), &out), CLASS_E_CLASSNOTAVAILABLE)
            << com::FormatGuid(clsid);
        EXPECT_EQ(out, nullptr);
    }
}

// The instance creator's rule, over every class that is built.
TEST_F(ModuleTest, InstanceCreatorRuleHoldsForEveryBuiltClass) {
    // A class id with an interface id for it, so that the first two refusals below come from the
    // outer object and the null output, not from an odd interface.
    struct Built {
        GUID clsid;
        GUID iid;
    };
    for (const Built& c :
         {Built{plugin::PluginHostBridge::kClsid, IID_OF(INEXPluginHostBridge)},
          Built{kEngine, IID_OF(INEXEngine)}, Built{plugin::CNEXPropertyNotify::kClsid, IPluginObject::kIid},
          Built{plugin::PropertySubscriptionKey::kClsid, IID_OF(ISubscriptionKey)}}) {
        CComPtr<IClassFactory> factory = Factory(c.clsid);
        ASSERT_TRUE(factory);
        void* out = reinterpret_cast<void*>(1);
        // Any non-null outer object asks for aggregation; the factory itself serves as one here.
        EXPECT_EQ(factory->CreateInstance(factory, c.iid, &out), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(factory->CreateInstance(nullptr, c.iid, nullptr), E_POINTER);
        // A refused interface destroys the new object again.
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_OF(IClassFactory), &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        // S_OK shows that no object is left over from the refused calls: one still alive would
        // give S_FALSE, while the factory held here does not count.
        EXPECT_EQ(m_canUnloadNow(), S_OK);
    }
}

TEST_F(ModuleTest, RegistersTheTwoScriptsAndRemovesThem) {
    EXPECT_EQ(m_register(), E_FAIL);  // no registry to write

    vx::testing::ScopedTempDir dir;
    com::OpenRegistry(dir.Path());
    ASSERT_EQ(m_register(), S_OK);

    Dl_info info{};
    // dladdr gives the path under which the loader knows the module holding this function. That
    // path is what InprocServer32 has to carry, so the expected text takes it from here.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(m_getClassObject), &info), 0);
    const std::string module = info.dli_fname;
    // The dump is compared as one string, so the entries are built in its sorted order. The CLSID
    // branch comes before the ProgIDs because "CL" sorts before "CN", and the class ids follow by
    // their first digit, 1 before D.
    std::string expected = "HKCR\nHKCR\\CLSID\n";
    for (const auto& [name, clsid] :
         {std::pair<std::string, std::string>{"CNEXPrinterTaskMgr", "{1F38334C-7225-425D-9EBF-E371142F30B2}"},
          {"CNEXTaskMgr", "{DD37942E-8796-4CF7-8CA8-6448E15AB767}"}}) {
        const std::string key = "HKCR\\CLSID\\" + clsid;
        expected += key + " = \"" + name + " Object\"\n" +                              //
                    key + " [AppID] = \"{A1C6800C-F82E-4BAF-89E6-CE7EF85433DB}\"\n" +   //
                    key + "\\InprocServer32 = \"" + module + "\"\n" +                   //
                    key + "\\InprocServer32 [ThreadingModel] = \"free\"\n" +            //
                    key + "\\ProgID = \"" + name + "." + name + ".1\"\n" +              //
                    key + "\\Programmable\n" +                                          //
                    key + "\\TypeLib = \"{ADB75797-A6BF-4233-AF93-C9176EBF839B}\"\n" +  //
                    key + "\\VersionIndependentProgID = \"" + name + "." + name + "\"\n";
    }
    // The same two names again, now for the ProgID keys, which the dump lists after the whole
    // CLSID branch. P sorts before T, so the printer entry comes first.
    for (const std::string name : {"CNEXPrinterTaskMgr", "CNEXTaskMgr"}) {
        const std::string clsid = name == "CNEXTaskMgr" ? "{DD37942E-8796-4CF7-8CA8-6448E15AB767}"
                                                        : "{1F38334C-7225-425D-9EBF-E371142F30B2}";
        const std::string root = "HKCR\\" + name + "." + name;
        // "." sorts before a backslash: the versioned ProgID comes between its independent key and that key's
        // children.
        expected += root + " = \"" + name + " Object\"\n" +     //
                    root + ".1 = \"" + name + " Object\"\n" +   //
                    root + ".1\\CLSID = \"" + clsid + "\"\n" +  //
                    root + "\\CLSID = \"" + clsid + "\"\n" +    //
                    root + "\\CurVer = \"" + name + "." + name + ".1\"\n";
    }
    EXPECT_EQ(com::GetRegistry()->Dump(), expected);

    // The store is the file: a host that opens it again sees the same entries.
    com::OpenRegistry(dir.Path());
    EXPECT_EQ(com::GetRegistry()->Dump(), expected);

    // Unregistering removes the entries of both scripts but leaves the two shared parent keys,
    // which other classes would also live under.
    ASSERT_EQ(m_unregister(), S_OK);
    EXPECT_EQ(com::GetRegistry()->Dump(), "HKCR\nHKCR\\CLSID\n");
}

// The exported symbols by their readable names, each with the name the linker knows it by.
std::map<std::string, std::string> ExportedSymbols() {
    std::map<std::string, std::string> symbols;
    // nm lists the dynamic symbol table without the undefined entries, so what the module merely
    // imports does not show up.
    const std::string command = std::string("nm -D --defined-only ") + NEX_PLUGIN_PATH;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        // The name is the last column: "0000000000001139 T DllCanUnloadNow" gives
        // "DllCanUnloadNow". The trailing newline had to go first. In a line without a space,
        // rfind returns npos, and npos + 1 wraps to 0, which takes the whole line.
        const std::string name = text.substr(text.rfind(' ') + 1);
        // The toolchain adds these two to a shared object; they are no part of the plug-in's
        // interface.
        if (name == "_init" || name == "_fini") continue;
        int status = 0;
        // Only C++ names can be demangled. For a C export the call sets a non-zero status and
        // returns null, so the name stands as its own key. The result is allocated with malloc and
        // has to be freed here; free accepts the null.
        char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
        symbols[status == 0 ? readable : name] = name;
        std::free(readable);
    }
    // A non-zero exit means nm failed and the list cannot be relied on.
    EXPECT_EQ(pclose(pipe), 0);
    return symbols;
}

TEST_F(ModuleTest, ExportsTheFourEntryPointsAndTheThreeAvLogEntriesOnly) {
    // Whole sets are compared, so an additional export fails the test just as a missing one does.
    const std::map<std::string, std::string> symbols = ExportedSymbols();
    std::set<std::string> names;
    for (const auto& [readable, linked] : symbols) names.insert(readable);
    const std::string kText =
        "MVAVLog_DoLog(wchar_t const*, int, wchar_t const*, int, wchar_t const*, wchar_t const*)";
    const std::string kObject =
        "MVAVLog_DoLog(wchar_t const*, int, wchar_t const*, int, unsigned int, void const*, wchar_t const*, "
        "wchar_t const*, ...)";
    // On x86-64 Linux va_list is an array of __va_list_tag, which as a parameter becomes the
    // pointer seen in this name.
    const std::string kList =
        "MVAVLog_DoLogV(wchar_t const*, int, wchar_t const*, int, wchar_t const*, wchar_t const*, "
        "__va_list_tag*)";
    EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer", kText, kObject, kList}));

    // Another module calls them by those names, and they write through the host's AV writer.
    using TextFn = void (*)(const wchar_t*, int, const wchar_t*, int, const wchar_t*, const wchar_t*);
    using ObjectFn = void (*)(const wchar_t*, int, const wchar_t*, int, uint32_t, const void*, const wchar_t*,
                              const wchar_t*, ...);
    // These entries have C++ linkage, so dlsym needs the mangled name, the map's value. The count
    // comes first because at() throws for a missing key.
    auto* text =
        reinterpret_cast<TextFn>(dlsym(m_handle, symbols.count(kText) ? symbols.at(kText).c_str() : ""));
    auto* object = reinterpret_cast<ObjectFn>(
        dlsym(m_handle, symbols.count(kObject) ? symbols.at(kObject).c_str() : ""));
    ASSERT_TRUE(text && object);
    // Keeps each line with an " av" mark when it came through the AV writer, followed by the
    // record's dwWord24, so one string comparison covers all three.
    struct Sink : host::ILogSink {
        void Write(const tagLogObj& record, const wchar_t*, const std::wstring& line, bool av) override {
            written.push_back(line + (av ? L" av" : L"") + L" " + std::to_wstring(record.dwWord24));
        }
        std::vector<std::wstring> written;
    } sink;
    host::SetLogSink(&sink);
    // The text entry must not treat its message as a format: "50% done" has to arrive unchanged.
    // The object entry does format, making "n=3" from "n=%d" and 3, and its 7 comes back in
    // dwWord24, which is 0 for the text entry.
    text(L"file", 1, L"func", 2, L"tag", L"50% done");
    object(L"file", 2, L"func", 2, 7, nullptr, L"tag", L"n=%d", 3);
    // The sink lives on this function's stack, so it is taken out before the function returns.
    host::SetLogSink(nullptr);
    EXPECT_EQ(sink.written, (std::vector<std::wstring>{L"50% done av 0", L"n=3 av 7"}));
}

}  // namespace

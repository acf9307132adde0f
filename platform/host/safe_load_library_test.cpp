/*
 * Runs the loader against real copies of a probe module placed inside and outside the plug-ins'
 * folder. The fixture builds the folders and points the host at them before each test. One test
 * goes through path forms with load, call and unload; the other creates an object by bare module
 * name and checks the failure results.
 */
#include "platform/host/safe_load_library.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_files.h"
#include "platform/host/mv_string.h"
#include "platform/host/testing/probe_module.h"

namespace {

namespace fs = std::filesystem;

// A host data folder whose plug-in "NEX" carries the probe module in its bin folder, with a second
// copy outside the plug-in folders that must never load.
class SafeLoadLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::SetHostDataFolder(m_dir.Path());
        // The probe exists in the refused places as well, so a refusal there comes from the path
        // check and not from a missing file.
        for (const char* folder : {"/plugins/NEX/bin", "/outside", "/pluginsX/NEX"}) {
            fs::create_directories(m_dir.Path() + folder);
            fs::copy_file(NEX_PROBE_MODULE, m_dir.Path() + folder + "/libProbe.so");
        }
    }
    std::wstring Path(const std::string& rest) const { return Util::Convert::Utf8ToWS(m_dir.Path() + rest); }

    vx::testing::ScopedTempDir m_dir{"nex_safe_load"};
};

TEST_F(SafeLoadLibraryTest, LoadsADllNameAsItsSharedObjectOnlyInsideThePluginFolders) {
    struct Case {
        std::wstring path;
        bool loads;
    };
    // The path with three ".." steps climbs from bin to the data folder and ends at
    // "/outside/libProbe.so". "pluginsX" shares its first letters with the real folder and would
    // pass a plain prefix comparison. "Kernel32.dll" has no folder and fails as a relative path.
    const Case cases[] = {
        {Path("/plugins/NEX/bin/Probe.dll"), true},
        {Path("/plugins/NEX/bin/./Probe.dll"), true},
        {Path("/plugins/NEX/bin/Missing.dll"), false},
        {Path("/plugins/NEX/bin/libProbe.so"), false},
        {Path("/plugins/NEX/bin/../../../outside/Probe.dll"), false},
        {Path("/outside/Probe.dll"), false},
        {Path("/pluginsX/NEX/Probe.dll"), false},
        {L"Kernel32.dll", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Util::Convert::Utf8FromWS(c.path));
        HMODULE module = Util::Sys::SafeLoadLibrary(c.path.c_str());
        EXPECT_EQ(module != nullptr, c.loads);
        if (!module) continue;
        auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module, "ProbeAnswer"));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer(), 42);
        EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
        // Gives back this case's load, so the next case does not depend on it.
        EXPECT_TRUE(FreeLibrary(module));
    }
}

TEST_F(SafeLoadLibraryTest, CreatesAnObjectOfABareModuleNameFromAPluginsBinFolder) {
    CComPtr<IProbeObject> object;
    EXPECT_EQ(Util::Com::CreateObjectFromDllFile(L"Probe.dll", kProbeClassId, IID_OF(IProbeObject),
                                                 reinterpret_cast<void**>(&object)),
              S_OK);
    EXPECT_NE(object, nullptr);

    // Starts non-null to show that a failed call clears the output; a null start would prove
    // nothing.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(Util::Com::CreateObjectFromDllFile(L"Probe.dll", IProbeObject::kIid, IID_OF(IProbeObject), &other),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(other, nullptr);
    EXPECT_TRUE(FAILED(Util::Com::CreateObjectFromDllFile(L"Missing.dll", kProbeClassId, IID_OF(IProbeObject), &other)));
    // A name with a folder skips the plug-in search, yet still meets the folder check inside
    // SafeLoadLibrary.
    EXPECT_TRUE(FAILED(Util::Com::CreateObjectFromDllFile(Path("/outside/Probe.dll").c_str(), kProbeClassId,
                                                          IID_OF(IProbeObject), &other)));
    EXPECT_EQ(other, nullptr);
}

}  // namespace

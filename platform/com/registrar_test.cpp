/*
 * Runs scripts against a registry file in a temporary folder and compares whole dumps, so a stray
 * key or a lost value shows up as a text difference.
 */
#include "platform/com/registrar.h"

#include <gtest/gtest.h>

#include "platform/base/file.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/com/registry.h"

namespace {

class RegistrarTest : public ::testing::Test {
protected:
    // Declared before the registry, whose path is built from it, and so destroyed after it.
    vx::testing::ScopedTempDir m_dir;
    com::Registry m_registry{m_dir.Path() + "/registry.txt"};
};

TEST_F(RegistrarTest, ExpandsReplacementsAndKeepsUnknownNames) {
    com::Registrar registrar(&m_registry, "HKCR");
    registrar.AddReplacement("MODULE", "/opt/libNEX.so");
    registrar.AddReplacement("FriendlyName", "X Object");
    // `%OTHER%` has no replacement, `%%` shrinks to one sign, and the last `%` has no partner and
    // stays.
    EXPECT_EQ(registrar.Expand("%MODULE%|%FriendlyName%|%OTHER%|100%%|%"),
              "/opt/libNEX.so|X Object|%OTHER%|100%|%");
}

TEST_F(RegistrarTest, RegistersLinesAndUnregistersOnlyTheKeysItNames) {
    // A neighbour under the same parent, which unregistering must leave alone.
    m_registry.SetValue("HKCR\\CLSID\\{other}", "", "another class");
    com::Registrar registrar(&m_registry, "HKCR");
    registrar.AddReplacement("APPID", "{app}");
    const std::string script =
        "Name.1 = 'N Object'\n"
        "CLSID\\{c} = 'N Object'\n"
        "CLSID\\{c}\\Programmable\n"
        "CLSID\\{c} val AppID = '%APPID%'\n";
    ASSERT_EQ(registrar.Register(script), S_OK);
    EXPECT_EQ(m_registry.Dump(),
              "HKCR\n"
              "HKCR\\CLSID\n"
              "HKCR\\CLSID\\{c} = \"N Object\"\n"
              "HKCR\\CLSID\\{c} [AppID] = \"{app}\"\n"
              "HKCR\\CLSID\\{c}\\Programmable\n"
              "HKCR\\CLSID\\{other} = \"another class\"\n"
              "HKCR\\Name.1 = \"N Object\"\n");
    ASSERT_EQ(registrar.Unregister(script), S_OK);
    EXPECT_EQ(m_registry.Dump(), "HKCR\nHKCR\\CLSID\nHKCR\\CLSID\\{other} = \"another class\"\n");
}

TEST_F(RegistrarTest, RefusesMalformedScriptsWithoutWritingAndFailsWithoutARegistry) {
    com::Registrar registrar(&m_registry, "HKCR");
    // In order: no closing quote, `val` without a name, a named value without text, a space in the
    // key. The valid `Good` line in front shows that nothing is written before the whole script
    // parses.
    for (const char* script : {"Key = 'unterminated\n", "Key val = 'x'\n", "Key val Name\n", "Two words\n"}) {
        EXPECT_EQ(registrar.Register(std::string("Good = 'g'\n") + script), E_INVALIDARG) << script;
    }
    EXPECT_EQ(m_registry.Dump(), "");
    EXPECT_EQ(com::Registrar(nullptr, "HKCR").Register("Key\n"), E_FAIL);
}

TEST_F(RegistrarTest, StoreSurvivesReopeningAndMovesAnUnreadableFileAside) {
    m_registry.SetValue("HKCR\\A", "v", "1");
    // A second Registry can read the file while the first still exists, because each write has
    // already saved it.
    EXPECT_EQ(com::Registry(m_dir.Path() + "/registry.txt").Dump(), "HKCR\nHKCR\\A\nHKCR\\A [v] = \"1\"\n");

    const std::string damaged = m_dir.Path() + "/damaged.txt";
    FILE* f = std::fopen(damaged.c_str(), "w");
    // Unquoted text after the bracketed name matches none of the line forms.
    std::fputs("HKCR\\A [v] = unquoted\n", f);
    std::fclose(f);
    EXPECT_EQ(com::Registry(damaged).Dump(), "");
    EXPECT_TRUE(vxio_exists((damaged + ".bad").c_str()));
}

}  // namespace

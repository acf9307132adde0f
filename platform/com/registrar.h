// The registrar: runs a registration script against the host's registry, with replacement values
// (%MODULE%, %MODULETYPE%, %APPID%, %MODULEGUID%, %FriendlyName%, ...) expanded first.
// A script line is `key [val name] [= 'text']`: the key path under the script's root, an optional
// named value and an optional text. Registering writes every line; unregistering removes every key
// that a line names without `val` (a parent such as "CLSID" that no line names stays).
// Thread-safe as far as the registry is.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/com/hresult.h"

namespace com {

class Registry;

class Registrar {
public:
    // Keys of the script live under `root` ("HKCR").
    Registrar(Registry* registry, std::string root) : m_pRegistry(registry), m_strRoot(std::move(root)) {}

    void AddReplacement(const std::string& name, const std::string& value) { m_replacements[name] = value; }

    // E_FAIL without a registry or when it cannot be written; E_INVALIDARG for a malformed script.
    HRESULT Register(const std::string& script) const;
    HRESULT Unregister(const std::string& script) const;

    // The script with every %NAME% that has a replacement expanded ("%%" is one "%").
    std::string Expand(const std::string& script) const;

private:
    struct Line {
        std::string key, valueName, text;
        bool hasText = false;
    };
    static bool ParseLine(const std::string& line, Line& out);
    bool ParseScript(const std::string& script, std::vector<Line>& lines) const;

    Registry* const m_pRegistry;
    const std::string m_strRoot;
    std::map<std::string, std::string> m_replacements;
};

}  // namespace com

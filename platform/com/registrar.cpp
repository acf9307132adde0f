/*
 * Turns a script into registry writes or key removals. Register and Unregister share one path:
 * ParseScript expands the whole script, splits it into lines and has ParseLine cut each into key,
 * value name and text. The registry is touched only after the last line has parsed, so a malformed
 * script changes nothing.
 */
#include "platform/com/registrar.h"

#include <sstream>
#include <vector>

#include "platform/base/log.h"
#include "platform/com/registry.h"

namespace com {

std::string Registrar::Expand(const std::string& script) const {
    std::string out;
    for (size_t i = 0; i < script.size(); ++i) {
        if (script[i] != '%') {
            out += script[i];
            continue;
        }
        const size_t close = script.find('%', i + 1);
        if (close == std::string::npos) {
            // Without a closing sign the rest is plain text, the lone `%` included.
            out += script.substr(i);
            break;
        }
        const std::string name = script.substr(i + 1, close - i - 1);
        const auto it = m_replacements.find(name);
        if (name.empty()) {
            out += '%';
        } else if (it != m_replacements.end()) {
            out += it->second;
        } else {
            out += script.substr(i, close - i + 1);
        }
        // Resumes after the closing sign, so inserted text is not expanded again.
        i = close;
    }
    return out;
}

bool Registrar::ParseLine(const std::string& line, Line& out) {
    out = {};
    std::string head = line;
    const size_t eq = line.find(" = '");
    if (eq != std::string::npos) {
        // The opening quote is at eq + 3 and the closing one must be another character: `K = ''`
        // has eq 1 and length 6 and gives an empty text, while `K = '` has length 5 and is
        // refused.
        if (line.back() != '\'' || line.size() < eq + 5) return false;
        out.text = line.substr(eq + 4, line.size() - eq - 5);
        out.hasText = true;
        head = line.substr(0, eq);
    }
    const size_t val = head.find(" val ");
    if (val != std::string::npos) {
        out.valueName = head.substr(val + 5);
        head.resize(val);
        if (out.valueName.empty() || !out.hasText) return false;
    }
    out.key = head;
    // A space left in the key means an unknown form, such as `Key val` with no name after it.
    return !out.key.empty() && out.key.find(' ') == std::string::npos;
}

bool Registrar::ParseScript(const std::string& script, std::vector<Line>& lines) const {
    std::istringstream in(Expand(script));
    for (std::string text; std::getline(in, text);) {
        if (text.empty()) continue;
        Line line;
        if (!ParseLine(text, line)) return false;
        lines.push_back(line);
    }
    return true;
}

HRESULT Registrar::Register(const std::string& script) const {
    if (!m_pRegistry) return E_FAIL;
    std::vector<Line> lines;
    if (!ParseScript(script, lines)) return E_INVALIDARG;
    for (const Line& line : lines) {
        const std::string path = m_strRoot + "\\" + line.key;
        const bool ok = line.hasText ? m_pRegistry->SetValue(path, line.valueName, line.text)
                                     : m_pRegistry->CreateKey(path);
        if (!ok) {
            vxsyslog(VXLOG_ERROR, "registrar", __LINE__, "cannot write %s", path.c_str());
            return E_FAIL;
        }
    }
    return S_OK;
}

HRESULT Registrar::Unregister(const std::string& script) const {
    if (!m_pRegistry) return E_FAIL;
    std::vector<Line> lines;
    if (!ParseScript(script, lines)) return E_INVALIDARG;
    for (const Line& line : lines) {
        // A key that already went with its parent is no failure here, as DeleteKey accepts a
        // missing key.
        if (line.valueName.empty() && !m_pRegistry->DeleteKey(m_strRoot + "\\" + line.key)) return E_FAIL;
    }
    return S_OK;
}

}  // namespace com

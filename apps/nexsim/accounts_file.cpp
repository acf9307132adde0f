/*
 * Parses the accounts text line by line into a LoginService, turning each ticket field from hex
 * into bytes, and stops with a located message at the first line it can't use.
 */
#include "apps/nexsim/accounts_file.h"

#include <optional>
#include <sstream>

namespace apps {
namespace {

// A ticket of the accounts file: hex, or "-" for none.
std::optional<CBIBuffer> Ticket(const std::string& text) {
    // "-" yields an engaged optional with an empty buffer, so LoadAccounts can tell "no ticket"
    // from text that isn't hex.
    return text == "-" ? std::optional<CBIBuffer>(CBIBuffer()) : vx::FromHex(text);
}

}  // namespace

bool LoadAccounts(std::istream& in, const std::string& name, sim::LoginService& login, std::string& error) {
    std::string line;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        uint64_t account = 0;
        sim::LoginAccount entry;
        std::string a2, d2, d2Key;
        const std::string where = name + ":" + std::to_string(lineNo) + ": ";
        if (!(fields >> account >> entry.u64TinyId >> a2 >> d2 >> d2Key)) {
            error = where + "expected \"account tinyid a2 d2 d2key [result]\"";
            return false;
        }
        // Optional: when the line ends after d2key, extraction writes nothing and dwResult keeps
        // its initial value.
        fields >> entry.dwResult;
        auto ta2 = Ticket(a2), td2 = Ticket(d2), tkey = Ticket(d2Key);
        if (!ta2 || !td2 || !tkey) {
            error = where + "tickets must be hex or \"-\"";
            return false;
        }
        entry.bufA2 = *ta2;
        entry.bufD2 = *td2;
        entry.bufD2Key = *tkey;
        // Accounts set before a bad line stay in login even though the call returns false.
        login.SetAccount(account, std::move(entry));
    }
    return true;
}

}  // namespace apps

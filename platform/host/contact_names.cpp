/*
 * Keeps one process-wide map from account number to profile, guarded by a single mutex. The setter
 * replaces a whole entry, and the getters copy a string out under the same lock, so a caller's
 * result is unaffected by later changes.
 */
#include "platform/host/contact_names.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

struct Profile {
    std::wstring nickname, headFile;
};

std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<uint64_t, Profile>& Profiles() {
    static auto* profiles = new std::map<uint64_t, Profile>;  // read until the process ends
    return *profiles;
}

}  // namespace

namespace host {
void SetContactProfile(uint64_t uin, std::wstring nickname, std::wstring headFile) {
    std::lock_guard lock(Mutex());
    Profiles()[uin] = {std::move(nickname), std::move(headFile)};
}
}  // namespace host

namespace Util::Contact {

std::wstring GetNickname(uint64_t uin) {
    std::lock_guard lock(Mutex());
    auto it = Profiles().find(uin);
    // An entry with an empty nickname counts as unknown: account 10001 then shows as "10001".
    return it == Profiles().end() || it->second.nickname.empty() ? std::to_wstring(uin) : it->second.nickname;
}

std::wstring GetPublicHeadFile(uint64_t uin) {
    std::lock_guard lock(Mutex());
    auto it = Profiles().find(uin);
    return it == Profiles().end() ? std::wstring() : it->second.headFile;
}

}  // namespace Util::Contact

/*
 * Works out where a small file of the signed-in account is stored and makes the folders for it.
 * The root folder and the tiny id are read anew on each call, so the path follows a change of
 * account.
 */
#include "core/session/account_folder.h"

#include <string>

#include "core/hub.h"
#include "platform/base/file.h"
#include "platform/base/log.h"
#include "platform/base/md5.h"

namespace {

constexpr const char* kTag = "smartdevice.assistant";

}  // namespace

bool EnsureAccountFolder(const bi_str_utf8& fileKey, bi_str_utf8& outPath) {
    const std::string root = GetRootFolder();
    const uint64_t tinyId = GetTinyId();
    // Checked before anything is created or written, so a refusal leaves both the disk and
    // `outPath` as they were.
    if (root.empty() || tinyId == 0 || fileKey.empty()) return false;
    const std::string fileName = bi_guidname2hashname(fileKey);
    // A folder that cannot be made shows up as a failed write of the file; the path is still right.
    const std::string accountDir = root + "/" + std::to_string(tinyId);
    if (!vx::io::CDirectory::IsExisted(accountDir) && !vx::io::CDirectory::Create(accountDir)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "Create Uin[%llu] Path fail",
                 static_cast<unsigned long long>(tinyId));
    }
    const std::string fileDir = accountDir + "/file";
    // Tried even when the account folder failed, in which case both failures are logged.
    if (!vx::io::CDirectory::IsExisted(fileDir) && !vx::io::CDirectory::Create(fileDir)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "Create Uin[%llu] FilePath fail",
                 static_cast<unsigned long long>(tinyId));
    }
    outPath = fileDir + "/" + fileName;
    return true;
}

/*
 * Stateless pass-throughs to DeviceSdkApi: each forwards its arguments unchanged and keeps
 * nothing, so the sender record is not held past the call.
 */
#include "litetransfer/transfer_hooks.h"

#include "core/device_sdk_api.h"

void TransferProgressHook(uint64_t sessionId, uint64_t done, uint64_t total) {
    DeviceSdkApi::NotifyTransferProgress(sessionId, done, total);
}

void TransferCompleteHook(uint64_t sessionId, uint32_t result) {
    DeviceSdkApi::NotifyTransferComplete(sessionId, result);
}

void FileInComeHook(uint64_t sessionId, const tag_st_sender_info* sender) {
    DeviceSdkApi::NotifyFileInCome(sessionId, sender);
}

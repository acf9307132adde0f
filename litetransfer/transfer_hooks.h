// The default hooks of the file-transfer wrapper: they hand a session's progress, result and
// incoming file to the flat API's notify functions. Called on "Main"; they return at once.
#pragma once

#include <cstdint>

struct tag_st_sender_info;

void TransferProgressHook(uint64_t sessionId, uint64_t done, uint64_t total);
void TransferCompleteHook(uint64_t sessionId, uint32_t result);
// The record is valid only during the call.
void FileInComeHook(uint64_t sessionId, const tag_st_sender_info* sender);

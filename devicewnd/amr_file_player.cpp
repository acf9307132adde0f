/*
 * Thin COM layer that forwards loading, buffering and playback to the shared player base.
 */
#include "devicewnd/amr_file_player.h"

namespace devicewnd {

void* AmrFilePlayer::Cast(REFIID iid) {
    // The class inherits IUnknown through two interfaces; answering by one fixed path keeps the
    // object's identity pointer the same.
    if (iid == IID_OF(IUnknown) || iid == IAmrFilePlayer::kIid) return static_cast<IAmrFilePlayer*>(this);
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT AmrFilePlayer::AddData(const uint8_t* data, uint32_t offset, uint32_t length) {
    if (!data && length) return E_POINTER;
    // Null is accepted with length 0, and then no offset is added to it.
    AppendPending(data ? data + offset : nullptr, length);
    return S_OK;
}

HRESULT AmrFilePlayer::Stop() { return StopPlayback(); }

HRESULT AmrFilePlayer::Open(const wchar_t* path, uint32_t* seconds) { return LoadAmrFile(path, true, seconds); }

HRESULT AmrFilePlayer::Play() { return PlayPending(); }

HRESULT AmrFilePlayer::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

}  // namespace devicewnd

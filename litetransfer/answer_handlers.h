// The receivers through which the application's late answers reach an engine object: each holds a
// plain pointer to its owner and the member to call, and does nothing once its owner has detached
// it (the owner does so before it goes, since the operate relay may still hold the receiver).
// Runs on "LTMainThread".
#pragma once

#include "litetransfer/lite_operate_callback.h"

template <class Owner>
class CGetFileHandler : public IGetFilePathHandler {
public:
    using Method = void (Owner::*)(CSession* session, const vx::strutf8& path);
    CGetFileHandler(Owner* owner, Method method) : m_pOwner(owner), m_method(method) {}

    void OnGetThumbFilePath(CSession* session, vx::strutf8 path) override {
        if (m_pOwner && session) (m_pOwner->*m_method)(session, path);
    }
    void Detach() { m_pOwner = nullptr; }

private:
    Owner* m_pOwner;
    Method m_method;
};

template <class Owner>
class CGetSessionInfoHandler : public IGetSessionInfoHandler {
public:
    using Method = void (Owner::*)(uint64_t key, const LiteTransfer::ProgressItemList& items);
    CGetSessionInfoHandler(Owner* owner, Method method) : m_pOwner(owner), m_method(method) {}

    void OnGetSessionInfo(uint64_t key, LiteTransfer::ProgressItemList items) override {
        if (m_pOwner) (m_pOwner->*m_method)(key, items);
    }
    void Detach() { m_pOwner = nullptr; }

private:
    Owner* m_pOwner;
    Method m_method;
};

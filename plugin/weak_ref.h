// Weak references of plug-in objects: the shared validity block (WeakRef), its owner
// (WeakRefOwner, a member of every object that posts work or hands out weak pointers) and the pair
// of block and target that copies carry (WeakPtr). The owner invalidates the block when it dies or
// shuts down; from then on nobody sees it alive, and the block lives until its last holder goes.
// Any thread may take, copy and test weak pointers; the owner invalidates on its own thread.
#pragma once

#include <atomic>
#include <utility>

#include "platform/host/quillet_lock.h"

namespace plugin {

template <class T>
class WeakRefOwner;

class WeakRef {
public:
    explicit WeakRef(void* ownerField) : m_pOwnerField(ownerField) {}
    WeakRef(const WeakRef&) = delete;
    WeakRef& operator=(const WeakRef&) = delete;

    void AddRef() { m_nRef.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (m_nRef.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    static bool IsAlive(const WeakRef* block) {
        return block && block->m_pOwnerField.load(std::memory_order_acquire) != nullptr;
    }
    // The owner's invalidation: nobody sees it alive any more.
    void Kill() { m_pOwnerField.store(nullptr, std::memory_order_release); }
    // The owner's target when a fresh weak pointer from the owner is alive, else null.
    template <class T>
    static T* Get(WeakRefOwner<T>& owner);

private:
    ~WeakRef() = default;
    std::atomic<uint32_t> m_nRef{1};  // the owner's reference
    std::atomic<void*> m_pOwnerField;
};

template <class T>
class WeakPtr {
public:
    WeakPtr() = default;
    // Takes over one reference on `block`.
    WeakPtr(WeakRef* block, T* target) : m_pBlock(block), m_pTarget(target) {}
    WeakPtr(const WeakPtr& o) : m_pBlock(o.m_pBlock), m_pTarget(o.m_pTarget) {
        if (m_pBlock) m_pBlock->AddRef();
    }
    WeakPtr& operator=(WeakPtr o) noexcept {
        std::swap(m_pBlock, o.m_pBlock);
        std::swap(m_pTarget, o.m_pTarget);
        return *this;
    }
    ~WeakPtr() { Reset(); }

    bool IsAlive() const { return WeakRef::IsAlive(m_pBlock) && m_pTarget; }
    // The target when alive, else null.
    T* Get() const { return IsAlive() ? m_pTarget : nullptr; }
    // The target whatever its state, for callers that hold their own reference to it.
    T* Target() const { return m_pTarget; }
    // Gives back a reference its holder took on the target (the target's Release). The holder's
    // own reference keeps the target's memory, so this holds whether or not the owner shut down.
    void ReleaseTarget() const {
        if (m_pTarget) m_pTarget->Release();
    }
    // Drops the block reference; the pointer is empty afterwards.
    void Reset() {
        if (WeakRef* block = std::exchange(m_pBlock, nullptr)) block->Release();
        m_pTarget = nullptr;
    }

private:
    WeakRef* m_pBlock = nullptr;
    T* m_pTarget = nullptr;
};

template <class T>
class WeakRefOwner {
public:
    explicit WeakRefOwner(T* target) : m_pTarget(target) {}
    ~WeakRefOwner() { Invalidate(); }
    WeakRefOwner(const WeakRefOwner&) = delete;
    WeakRefOwner& operator=(const WeakRefOwner&) = delete;

    // The block with a reference for the caller, created on first use. The reference is taken
    // under the lock, so a concurrent Invalidate cannot free the block in between. Once the owner
    // invalidated, every block it hands out is dead from the start.
    WeakRef* GetWeakRef() {
        Quillet::AutoLock lock(m_lock);
        WeakRef* block = m_pBlock.load(std::memory_order_acquire);
        if (!block) {
            block = new WeakRef(&m_pBlock);
            if (m_bInvalidated) {
                block->Kill();
                return block;  // its one reference is the caller's
            }
            m_pBlock.store(block, std::memory_order_release);
        }
        block->AddRef();
        return block;
    }
    WeakPtr<T> GetWeakPtr() { return WeakPtr<T>(GetWeakRef(), m_pTarget); }

    void Invalidate() {
        if (WeakRef* block = m_pBlock.load(std::memory_order_acquire)) block->Kill();
        Quillet::AutoLock lock(m_lock);
        m_bInvalidated = true;
        if (WeakRef* block = m_pBlock.exchange(nullptr, std::memory_order_acq_rel)) block->Release();
    }

    // For tests of block creation.
    WeakRef* PeekBlock() const { return m_pBlock.load(std::memory_order_acquire); }

private:
    Quillet::Lock m_lock;
    std::atomic<WeakRef*> m_pBlock{nullptr};
    bool m_bInvalidated = false;  // under m_lock
    T* const m_pTarget;
};

template <class T>
T* WeakRef::Get(WeakRefOwner<T>& owner) {
    return owner.GetWeakPtr().Get();
}

}  // namespace plugin

// Quillet::Lock: the host's lock, a non-recursive mutual exclusion; AutoLock holds it for a scope.
#pragma once

#include <mutex>

namespace Quillet {

class Lock {
public:
    void Acquire() { m_mutex.lock(); }
    void Release() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

class AutoLock {
public:
    explicit AutoLock(Lock& lock) : m_lock(lock) { m_lock.Acquire(); }
    ~AutoLock() { m_lock.Release(); }
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

private:
    Lock& m_lock;
};

}  // namespace Quillet

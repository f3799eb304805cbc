// What a forked child inherits from the native threads of this module.
//
// fork() copies one thread. Whatever the others held at that instant stays
// held for ever in the child: a mutex of ours, or one of the library's own
// locks when a thread was inside OpenSSL (signing, checking a signature,
// hashing) with the interpreter's lock released. So every stretch of native
// work done without the interpreter's lock runs inside a `NativeWork` scope,
// and the fork handlers (installed once, at import) hold a fork until no
// thread is inside one and keep new ones out until the fork returned. Each
// scope is short (one signature, one batch of checks), so a fork waits
// microseconds to a millisecond. Plain C++: no Python here.
#pragma once

#include <mutex>

namespace vantiro::authenticity {

// Installs the fork handlers; later calls do nothing. Without them the
// scopes below still work, they only no longer hold a fork back.
void install_fork_handlers();

// Marks native work in progress on this thread (RAII); waits while a fork
// is being made. Scopes nest. Never take the interpreter's lock (or wait for
// anything a Python thread does) inside one: the forking thread holds that
// lock while it waits for the scopes to end.
class NativeWork {
public:
    NativeWork();
    ~NativeWork();
    NativeWork(const NativeWork&) = delete;
    NativeWork& operator=(const NativeWork&) = delete;
};

// A mutex that a fork never leaves locked in the child: the fork handlers
// take every live one before the fork (after the native work ended) and
// release them in parent and child. Hold it only for short work on the data
// it guards, never while waiting for anything else.
class ForkSafeMutex {
public:
    ForkSafeMutex();
    ~ForkSafeMutex();
    ForkSafeMutex(const ForkSafeMutex&) = delete;
    ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;
    void lock();
    void unlock();

private:
    friend struct ForkRegistry;
    std::mutex mutex_;
    ForkSafeMutex* next_ = nullptr;
    ForkSafeMutex* prev_ = nullptr;
};

// Something whose threads a fork leaves behind (a worker pool): told in the
// child, right after the fork, that they are gone.
class ForkListener {
public:
    ForkListener();
    virtual ~ForkListener();
    ForkListener(const ForkListener&) = delete;
    ForkListener& operator=(const ForkListener&) = delete;
    // Runs in the child before any other code; no thread of the parent but
    // the forking one exists, and no native work was in progress.
    virtual void forked_child() = 0;

private:
    friend struct ForkRegistry;
    ForkListener* next_ = nullptr;
    ForkListener* prev_ = nullptr;
};

}  // namespace vantiro::authenticity

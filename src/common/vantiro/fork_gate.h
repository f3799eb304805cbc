// The fork gate: what a forked child inherits from native work done without
// the interpreter's lock.
//
// fork() copies one thread. Whatever the others held at that instant stays
// held for ever in the child: a mutex of ours, or one of a library's own
// process-wide locks when a thread was inside it with the interpreter's lock
// released (OpenSSL takes such locks to fetch an algorithm, parse a key or
// decode one, so a child that does any of that after such a fork waits for
// good). So every stretch of native work that enters OpenSSL without the
// interpreter's lock runs inside a `NativeWork` scope, and the fork handlers
// hold a fork until no thread is inside one and keep new ones out until the
// fork returned. Each scope is short (one signature, one digest, one batch of
// checks), so a fork waits microseconds to a millisecond. Work that enters no
// library with process-wide locks (file system calls, zlib, our own parsing)
// stays outside, so that a fork never waits for a slow disk or a large
// inflate; the C library's allocator and loader renew their own locks in a
// child.
//
// One gate per module: every module links its own copy of src/common with
// hidden symbols, so each has its own registry and its own handlers. That is
// enough, and no coordination is needed between them: fork() runs the
// prepare handlers of every module that installed them, so a fork waits for
// the scopes of all of them; and a scope of one module never waits for
// another's (modules meet only through the interpreter, whose lock the
// forking thread holds and no scope may wait for). Each module whose native
// work enters OpenSSL without the interpreter's lock installs the handlers in
// its exec. What the host's own threads do inside a library at a fork (its
// hashing, its SQLite calls) no gate of ours can see.
//
// Plain C++: no Python here.
#pragma once

#include <mutex>

namespace vantiro {

// Installs this module's fork handlers; later calls do nothing. Without them
// the scopes below still work, they only no longer hold a fork back.
void install_fork_handlers();

// Marks native work in progress on this thread (RAII); waits while a fork
// is being made. Scopes nest. Enter one only without the interpreter's lock,
// or where no fork can be under way (the interpreter's lock held), and never
// take that lock (or wait for anything a Python thread does) inside one: the
// forking thread holds it while it waits for the scopes to end.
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

}  // namespace vantiro

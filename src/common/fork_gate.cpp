// The fork gate of this module (see vantiro/fork_gate.h).
#include "vantiro/fork_gate.h"

#include <atomic>
#include <condition_variable>
#include <new>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace vantiro {

struct ForkRegistry {
    std::mutex mutex;                  // guards the lists; held by a fork from prepare to parent/child
    std::condition_variable changed;   // native work ended, or a fork finished
    std::atomic<long> active{0};       // NativeWork scopes in progress
    std::atomic<bool> forking{false};
    ForkSafeMutex* mutexes = nullptr;
    ForkListener* listeners = nullptr;

    static ForkRegistry& get() {
        static ForkRegistry* one = new ForkRegistry;   // never destroyed: threads may outlive exit
        return *one;
    }

    template <class T>
    void link(T* item, T*& head) {
        std::lock_guard<std::mutex> hold(mutex);
        item->next_ = head;
        if (head != nullptr) head->prev_ = item;
        head = item;
    }

    template <class T>
    void unlink(T* item, T*& head) {
        std::lock_guard<std::mutex> hold(mutex);
        if (item->prev_ != nullptr) item->prev_->next_ = item->next_;
        else head = item->next_;
        if (item->next_ != nullptr) item->next_->prev_ = item->prev_;
    }

    void leave() {
        // The last scope out wakes a fork that waits for it.
        if (active.fetch_sub(1) == 1 && forking.load()) {
            std::lock_guard<std::mutex> hold(mutex);
            changed.notify_all();
        }
    }

    // Before fork(): no native work in progress, none can start, and every
    // ForkSafeMutex is ours, so the child gets them all free and consistent.
    static void prepare() {
        ForkRegistry& r = get();
        std::unique_lock<std::mutex> hold(r.mutex);
        r.forking.store(true);
        r.changed.wait(hold, [&r] { return r.active.load() == 0; });
        for (ForkSafeMutex* m = r.mutexes; m != nullptr; m = m->next_) m->mutex_.lock();
        hold.release();   // released by parent() or child()
    }

    static void parent() {
        ForkRegistry& r = get();
        for (ForkSafeMutex* m = r.mutexes; m != nullptr; m = m->next_) m->mutex_.unlock();
        r.forking.store(false);
        r.changed.notify_all();
        r.mutex.unlock();
    }

    // In the child the threads that waited on `changed` do not exist: their
    // traces in it would stall the next wake-up, so everything starts afresh.
    static void child() {
        ForkRegistry& r = get();
        for (ForkSafeMutex* m = r.mutexes; m != nullptr; m = m->next_) new (&m->mutex_) std::mutex;
        r.active.store(0);
        r.forking.store(false);
        new (&r.changed) std::condition_variable;
        new (&r.mutex) std::mutex;
        for (ForkListener* l = r.listeners; l != nullptr; l = l->next_) l->forked_child();
    }
};

void install_fork_handlers() {
    ForkRegistry::get();
#ifndef _WIN32
    static std::atomic<bool> installed{false};
    if (!installed.exchange(true)) pthread_atfork(ForkRegistry::prepare, ForkRegistry::parent, ForkRegistry::child);
#endif
}

namespace {
// Scopes of this thread: an inner one neither waits nor counts, since a fork
// waiting for the outer one would otherwise wait for ever.
thread_local int depth = 0;
}  // namespace

NativeWork::NativeWork() {
    if (depth++ > 0) return;
    ForkRegistry& r = ForkRegistry::get();
    for (;;) {
        r.active.fetch_add(1);
        if (!r.forking.load()) return;
        // A fork is waiting for the scopes in progress: step back until it is made.
        r.leave();
        std::unique_lock<std::mutex> hold(r.mutex);
        r.changed.wait(hold, [&r] { return !r.forking.load(); });
    }
}

NativeWork::~NativeWork() {
    if (--depth == 0) ForkRegistry::get().leave();
}

ForkSafeMutex::ForkSafeMutex() { ForkRegistry::get().link(this, ForkRegistry::get().mutexes); }
ForkSafeMutex::~ForkSafeMutex() { ForkRegistry::get().unlink(this, ForkRegistry::get().mutexes); }
void ForkSafeMutex::lock() { mutex_.lock(); }
void ForkSafeMutex::unlock() { mutex_.unlock(); }

ForkListener::ForkListener() { ForkRegistry::get().link(this, ForkRegistry::get().listeners); }
ForkListener::~ForkListener() { ForkRegistry::get().unlink(this, ForkRegistry::get().listeners); }

}  // namespace vantiro

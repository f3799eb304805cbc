// The native share of checking many signed records: the SHA-256 of each
// record's canonical bytes and the ECDSA P-256 check of its signature, on
// the calling thread or on worker threads. Plain C++: no Python here.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vantiro/crypto.h"
#include "vantiro/fork_gate.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_pkey_ctx_st EVP_PKEY_CTX;

namespace vantiro::authenticity {

// One record's native work. `whole` is hashed into `hash`; when `key` is
// set, `sig64` (64 bytes r||s, low-S and in range) is checked over
// `message` into `ok`.
struct SignatureCheck {
    EVP_PKEY* key = nullptr;   // kept alive by the caller until the check ran
    std::string message;
    std::string sig64;
    std::string whole;
    bool ok = false;
    Digest32 hash{};
};

// Verification contexts of one thread, one per key, each initialised once.
class VerifyContexts {
public:
    VerifyContexts() = default;
    ~VerifyContexts();
    VerifyContexts(const VerifyContexts&) = delete;
    VerifyContexts& operator=(const VerifyContexts&) = delete;

    // ECDSA P-256 / SHA-256 of an r||s value over `message`.
    bool verify(EVP_PKEY* key, std::string_view message, std::string_view sig64);

private:
    std::unordered_map<EVP_PKEY*, EVP_PKEY_CTX*> contexts_;
};

// Runs one check with the contexts of the running thread.
void run_check(SignatureCheck& check, VerifyContexts& contexts);

// Worker threads that run batches of checks in the order handed over. Each
// thread keeps its own verification contexts. Destroying the pool drops the
// batches not yet started, lets running ones finish and joins the threads.
// In a child forked while the pool lived its workers are gone: the batches
// they had not taken run on the thread that waits for them. A worker takes
// a batch, runs it and marks it done inside one NativeWork scope, so a fork
// finds every batch either done or still queued.
class CheckPool : ForkListener {
public:
    struct Batch {
        std::vector<SignatureCheck> checks;
        bool done = false;   // guarded by the pool's mutex
    };

    explicit CheckPool(unsigned threads);
    ~CheckPool() override;

    // Queues a batch; it must stay alive until done or the pool is gone.
    void submit(Batch* batch);
    // Waits at most `milliseconds` for the batch; true when it is done.
    // Call it without the interpreter's lock.
    bool wait(Batch* batch, int milliseconds);
    // True when the batch is done (no waiting).
    bool done(Batch* batch);

private:
    void work();
    Batch* take();
    void run(Batch* batch, VerifyContexts& contexts);
    void forked_child() override;

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<Batch*> queue_;
    bool stopping_ = false;
    bool workers_gone_ = false;        // set in a forked child
    VerifyContexts waiter_contexts_;   // the waiting thread's, once the workers are gone
    std::vector<std::thread> threads_;
};

}  // namespace vantiro::authenticity

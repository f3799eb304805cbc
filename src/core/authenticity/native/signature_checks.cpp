// Record hashes and P-256 signature checks, one context per thread and key.
#include "signature_checks.h"

#include "p256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <chrono>
#include <new>

namespace vantiro::authenticity {

VerifyContexts::~VerifyContexts() {
    for (auto& entry : contexts_) EVP_PKEY_CTX_free(entry.second);
}

bool VerifyContexts::verify(EVP_PKEY* key, std::string_view message, std::string_view sig64) {
    if (key == nullptr) return false;
    NativeWork in_library;
    EVP_PKEY_CTX*& ctx = contexts_[key];
    if (ctx == nullptr) {
        ctx = EVP_PKEY_CTX_new(key, nullptr);
        if (ctx == nullptr || EVP_PKEY_verify_init(ctx) != 1) {
            EVP_PKEY_CTX_free(ctx);
            ctx = nullptr;
            contexts_.erase(key);
            ERR_clear_error();
            return verify_p1363(key, message, sig64);
        }
    }
    std::string der;
    if (!p1363_to_der(sig64, der)) return false;
    Digest32 digest = sha256(message);
    bool ok = EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest.data(),
                              digest.size()) == 1;
    // Leave nothing on this thread's error queue for the next library call.
    if (!ok) ERR_clear_error();
    return ok;
}

void run_check(SignatureCheck& check, VerifyContexts& contexts) {
    NativeWork in_library;
    check.hash = sha256(check.whole);
    check.ok = check.key != nullptr && contexts.verify(check.key, check.message, check.sig64);
    // The texts are not needed any more.
    std::string().swap(check.message);
    std::string().swap(check.whole);
}

CheckPool::CheckPool(unsigned threads) {
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

CheckPool::~CheckPool() {
    if (workers_gone_) {
        // Threads of the parent: neither joined nor destroyed (either would
        // wait for, or abort on, a thread that does not exist here).
        new std::vector<std::thread>(std::move(threads_));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    queued_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void CheckPool::submit(Batch* batch) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(batch);
    }
    queued_.notify_one();
}

bool CheckPool::wait(Batch* batch, int milliseconds) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!workers_gone_)
            return finished_.wait_for(lock, std::chrono::milliseconds(milliseconds), [batch] { return batch->done; });
    }
    // No workers: this thread runs the queue up to the batch.
    while (!done(batch)) {
        NativeWork in_library;
        Batch* next = take();
        if (next == nullptr) break;
        run(next, waiter_contexts_);
    }
    return done(batch);
}

bool CheckPool::done(Batch* batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    return batch->done;
}

CheckPool::Batch* CheckPool::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || queue_.empty()) return nullptr;
    Batch* batch = queue_.front();
    queue_.pop_front();
    return batch;
}

void CheckPool::run(Batch* batch, VerifyContexts& contexts) {
    for (SignatureCheck& check : batch->checks) run_check(check, contexts);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        batch->done = true;
    }
    finished_.notify_all();
}

void CheckPool::work() {
    VerifyContexts contexts;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
        }
        // Taking, running and filing a batch is one stretch for a fork.
        NativeWork in_library;
        if (Batch* batch = take()) run(batch, contexts);
    }
}

// The workers' waits may have left the mutex held and traces of their
// threads in the condition variables: all three start afresh. No batch was
// half run (see the class comment).
void CheckPool::forked_child() {
    new (&mutex_) std::mutex;
    new (&queued_) std::condition_variable;
    new (&finished_) std::condition_variable;
    workers_gone_ = true;
}

}  // namespace vantiro::authenticity

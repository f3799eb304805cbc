// Record hashes and P-256 signature checks, one context per thread and key.
#include "signature_checks.h"

#include "p256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <chrono>

namespace vantiro::authenticity {

VerifyContexts::~VerifyContexts() {
    for (auto& entry : contexts_) EVP_PKEY_CTX_free(entry.second);
}

bool VerifyContexts::verify(EVP_PKEY* key, std::string_view message, std::string_view sig64) {
    if (key == nullptr) return false;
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
    std::unique_lock<std::mutex> lock(mutex_);
    return finished_.wait_for(lock, std::chrono::milliseconds(milliseconds), [batch] { return batch->done; });
}

bool CheckPool::done(Batch* batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    return batch->done;
}

void CheckPool::work() {
    VerifyContexts contexts;
    for (;;) {
        Batch* batch = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            batch = queue_.front();
            queue_.pop_front();
        }
        for (SignatureCheck& check : batch->checks) run_check(check, contexts);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batch->done = true;
        }
        finished_.notify_all();
    }
}

}  // namespace vantiro::authenticity

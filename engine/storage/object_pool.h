// A pool of free objects of one kind (records, BLOB blocks, expression tokens, record bitmaps):
// objects given back are kept for reuse up to a fixed number, the rest are destroyed.
//
// The policy says how an object is made, readied for reuse and destroyed; derive it from
// TPoolPolicy<T> and hide what differs:
//   T* Create()             a new object (the pool is empty)
//   void Reuse(T&)          readies a pooled object before it is handed out again; when it
//                           raises, the object stays pooled
//   void Destroy(T*)        an object the pool does not keep
//   bool Returning(T&)      false refuses an object coming back (it is left alone)
//   void Pooled(T&)         the object is now kept by the pool
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace kavori {

template <class T>
struct TPoolPolicy {
    T* Create() { return new T(); }
    void Reuse(T&) {}
    void Destroy(T* object) { delete object; }
    bool Returning(T&) { return true; }
    void Pooled(T&) {}
};

// For pools used by one thread at a time.
struct TNoPoolLock {
    void lock() {}
    void unlock() {}
};

template <class T, size_t MaxPooled, class Policy = TPoolPolicy<T>, class Mutex = TNoPoolLock>
class TObjectPool {
public:
    template <class... PolicyArgs>
    explicit TObjectPool(PolicyArgs&&... args) : Source(std::forward<PolicyArgs>(args)...) {}
    ~TObjectPool() { Clear(); }
    TObjectPool(const TObjectPool&) = delete;
    TObjectPool& operator=(const TObjectPool&) = delete;

    // The last pooled object, readied for reuse, or a new one.
    T* Pop() {
        return PopReadiedBy([this](T& object) { Source.Reuse(object); });
    }

    // As Pop, for a use that needs less than the policy's readying: `ready(T&)` readies the pooled
    // object instead; when it raises, the object stays pooled.
    template <class Ready>
    T* PopReadiedBy(Ready&& ready) {
        std::lock_guard<Mutex> guard(Lock_);
        if (Free.empty()) return Source.Create();
        T* object = Free.back();
        ready(*object);
        Free.pop_back();
        return object;
    }

    // Keeps the object while fewer than MaxPooled are pooled, else destroys it; the variable is
    // cleared. Null does nothing.
    void Push(T*& object) {
        if (!object) return;
        T* returned = std::exchange(object, nullptr);
        std::lock_guard<Mutex> guard(Lock_);
        if (!Source.Returning(*returned)) return;
        if (Free.size() >= MaxPooled) {
            Source.Destroy(returned);
            return;
        }
        if (Free.capacity() < MaxPooled) Free.reserve(MaxPooled);
        Source.Pooled(*returned);
        Free.push_back(returned);
    }

    // Destroys every pooled object, last to first.
    void Clear() {
        std::lock_guard<Mutex> guard(Lock_);
        while (!Free.empty()) {
            T* object = Free.back();
            Free.pop_back();
            Source.Destroy(object);
        }
    }

    size_t Count() {
        std::lock_guard<Mutex> guard(Lock_);
        return Free.size();
    }

    void Lock() { Lock_.lock(); }
    void Unlock() { Lock_.unlock(); }

    Policy& GetPolicy() { return Source; }

private:
    Mutex Lock_;
    std::vector<T*> Free;
    Policy Source;
};

// The process-wide pool of one kind, made by the engine's start-up and freed by its shut-down.
// Without it, objects are made and destroyed one by one.
template <class Pool, class T>
class TProcessPool {
public:
    // Makes the pool unless there is one.
    void Start() {
        if (Current.load() != nullptr) return;
        auto* pool = new Pool();
        Pool* expected = nullptr;
        if (!Current.compare_exchange_strong(expected, pool)) delete pool;
    }
    // Frees the pool and every object it keeps.
    void Stop() { delete Current.exchange(nullptr); }
    Pool* Get() const { return Current.load(); }

    // A pooled object, or a new one without a pool.
    T* New() {
        if (Pool* pool = Current.load()) return pool->Pop();
        return new T();
    }
    // Gives the object back to the pool, or destroys it without one; the variable is cleared.
    void Release(T*& object) {
        if (object == nullptr) return;
        if (Pool* pool = Current.load()) {
            pool->Push(object);
            return;
        }
        delete std::exchange(object, nullptr);
    }

private:
    std::atomic<Pool*> Current{nullptr};
};

}  // namespace kavori

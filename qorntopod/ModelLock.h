#ifndef QORNTOPOD_MODEL_LOCK_H
#define QORNTOPOD_MODEL_LOCK_H

// The topology daemon's model lock (devs_map_mutex: the device list, the
// peer consoles and the topology model) and its guards. It is always taken
// before a queue lock and never while one is held, and let go for every
// wait (ModelUnlocked).

#include <pthread.h>

#include <atomic>
#include <mutex>

// A plain pthread mutex whose creation is checked (the constructor throws
// the int -1 when it fails), used through RAII guards.
class ModelLock {
public:
    ModelLock();
    ~ModelLock();
    ModelLock(const ModelLock&) = delete;
    ModelLock& operator=(const ModelLock&) = delete;
    void lock()
    {
        pthread_mutex_lock(&mtx);
        owner = pthread_self();
    }
    void unlock()
    {
        owner = pthread_t{};
        pthread_mutex_unlock(&mtx);
    }
    bool try_lock()
    {
        if (pthread_mutex_trylock(&mtx) != 0)
            return false;
        owner = pthread_self();
        return true;
    }
    // Whether the calling thread holds it.
    bool heldHere() const { return pthread_equal(owner.load(), pthread_self()) != 0; }

private:
    pthread_mutex_t mtx;
    std::atomic<pthread_t> owner{pthread_t{}};
};

using ModelGuard = std::lock_guard<ModelLock>;

// Lets go of the model lock for a wait of the calling thread (a pause, a
// script) and takes it back at the end of the scope; does nothing when the
// thread does not hold it. Nothing found in the device map before the scope
// may be used after it: a registration can replace the map meanwhile.
class ModelUnlocked {
public:
    explicit ModelUnlocked(ModelLock& l) : lock(l), was_held(l.heldHere())
    {
        if (was_held)
            lock.unlock();
    }
    ~ModelUnlocked()
    {
        if (was_held)
            lock.lock();
    }
    ModelUnlocked(const ModelUnlocked&) = delete;
    ModelUnlocked& operator=(const ModelUnlocked&) = delete;

private:
    ModelLock& lock;
    const bool was_held;
};

#endif

// Mutual exclusion and waiting: critical sections, auto-reset events, counting semaphores
// and the engine's two read/write locks.
//
// Waits never raise; they answer a TOMBRIXWaitResult or a Boolean. Timeouts are in
// milliseconds and OMBRIX_INFINITE waits without limit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <utility>
#include <mutex>

#include "engine/support/ombrix_base.h"

namespace ombrix {

// A timeout that never passes.
inline constexpr uint32_t OMBRIX_INFINITE = 0xFFFFFFFFu;

// Outcome of waiting on an event or a semaphore.
enum TOMBRIXWaitResult : uint8_t {
    wrAbandoned = 0,  // the owner of the object went away (kept for the platforms that have it)
    wrSignaled = 1,
    wrTimeout = 2,
    wrError = 3,
};

// Re-entrant mutual exclusion: the thread that holds the section may enter it again and must
// leave it as often as it entered.
class TOMBRIXCriticalSection : public TOMBRIXBaseObject {
public:
    TOMBRIXCriticalSection() = default;
    void Enter() { FHandle.lock(); }
    void Leave() { FHandle.unlock(); }
    bool TryEnter() { return FHandle.try_lock(); }

private:
    std::recursive_mutex FHandle;
};

// Holds a critical section for the lifetime of the guard.
class TOMBRIXSectionGuard {
public:
    explicit TOMBRIXSectionGuard(TOMBRIXCriticalSection& Section) : FSection(Section) { FSection.Enter(); }
    ~TOMBRIXSectionGuard() { FSection.Leave(); }
    TOMBRIXSectionGuard(const TOMBRIXSectionGuard&) = delete;
    TOMBRIXSectionGuard& operator=(const TOMBRIXSectionGuard&) = delete;

private:
    TOMBRIXCriticalSection& FSection;
};

// An event that is created not signalled and resets itself when it releases one waiter.
// A signal with nobody waiting stays until the next wait consumes it.
class TOMBRIXEvent : public TOMBRIXBaseObject {
public:
    TOMBRIXEvent() = default;
    void Signal();
    TOMBRIXWaitResult WaitFor(uint32_t Timeout);

private:
    std::mutex FMutex;
    std::condition_variable FCondition;
    bool FSignaled = false;
};

// A counting semaphore: WaitFor takes one unit, Release gives one back. Release answers
// false when the count is already at its maximum.
class TOMBRIXSemaphore : public TOMBRIXBaseObject {
public:
    TOMBRIXSemaphore(int32_t AInitialCount, int32_t AMaxCount);
    bool Release();
    TOMBRIXWaitResult WaitFor(uint32_t Timeout);

private:
    std::mutex FMutex;
    std::condition_variable FCondition;
    int32_t FCount;
    int32_t FMaxCount;
};

// A read/write lock that never blocks in the kernel: waiters yield the processor. For
// sections of a few instructions. FValue: 0 free, n > 0 held by n readers, -1 one writer.
// The Begin operations answer false when Timeout milliseconds pass first.
class TOMBRIXReadWriteSpinLock : public TOMBRIXBaseObject {
public:
    TOMBRIXReadWriteSpinLock() = default;
    bool BeginRead(uint32_t Timeout = OMBRIX_INFINITE);
    bool EndRead();
    bool BeginWrite(uint32_t Timeout = OMBRIX_INFINITE);
    bool EndWrite();

private:
    std::atomic<int32_t> FValue{0};
};

// A blocking read/write lock for data read far more often than it is changed. The readers
// as a group hold the write semaphore: the first reader takes it, the last one releases it.
// The read semaphore guards FReaderCount. A steady stream of readers can keep a writer
// waiting. The Enter operations answer false when WaitTimeout passes first.
class TOMBRIXReadWriteLock : public TOMBRIXBaseObject {
public:
    TOMBRIXReadWriteLock();
    bool EnterRead(uint32_t WaitTimeout = OMBRIX_INFINITE);
    bool LeaveRead();
    bool EnterWrite(uint32_t WaitTimeout = OMBRIX_INFINITE);
    bool LeaveWrite();

private:
    TOMBRIXSemaphore FReadSemaphore;
    TOMBRIXSemaphore FWriteSemaphore;
    int32_t FReaderCount = 0;
};

// Holds a read/write lock for reading for the lifetime of the guard (waiting without limit).
class TOMBRIXReadGuard {
public:
    explicit TOMBRIXReadGuard(TOMBRIXReadWriteLock& Lock) : FLock(Lock) { FLock.EnterRead(OMBRIX_INFINITE); }
    ~TOMBRIXReadGuard() { FLock.LeaveRead(); }
    TOMBRIXReadGuard(const TOMBRIXReadGuard&) = delete;
    TOMBRIXReadGuard& operator=(const TOMBRIXReadGuard&) = delete;

private:
    TOMBRIXReadWriteLock& FLock;
};

// Holds a read/write lock for writing for the lifetime of the guard (waiting without limit).
class TOMBRIXWriteGuard {
public:
    explicit TOMBRIXWriteGuard(TOMBRIXReadWriteLock& Lock) : FLock(Lock) { FLock.EnterWrite(OMBRIX_INFINITE); }
    ~TOMBRIXWriteGuard() { FLock.LeaveWrite(); }
    TOMBRIXWriteGuard(const TOMBRIXWriteGuard&) = delete;
    TOMBRIXWriteGuard& operator=(const TOMBRIXWriteGuard&) = delete;

private:
    TOMBRIXReadWriteLock& FLock;
};

// Gives up a lock that was taken just before the hold was made (Held: whether it was taken),
// by calling Unlock, at Release or at the end of the scope. Release reports a failure to give
// the lock up; the end of the scope on the error road does not, so that the error being
// reported is the one that surfaces. Keep hands a held lock on past the scope.
template <typename Unlock>
class TOMBRIXLockHold {
public:
    TOMBRIXLockHold(bool Held, Unlock Release) : FHeld(Held), FUnlock(std::move(Release)) {}
    ~TOMBRIXLockHold() {
        if (!FHeld) return;
        try {
            FUnlock();
        } catch (...) {
        }
    }
    TOMBRIXLockHold(const TOMBRIXLockHold&) = delete;
    TOMBRIXLockHold& operator=(const TOMBRIXLockHold&) = delete;
    bool Held() const { return FHeld; }
    void Release() {
        if (std::exchange(FHeld, false)) FUnlock();
    }
    void Keep() { FHeld = false; }

private:
    bool FHeld;
    Unlock FUnlock;
};

}  // namespace ombrix

#include "engine/support/ombrix_sync.h"

#include <chrono>
#include <exception>

#include "engine/platform/platform_thread.h"

namespace ombrix {

namespace {

// Waits on Condition until Ready() holds or Timeout passes. The lock is held on return.
template <typename Predicate>
bool WaitUntilReady(std::condition_variable& Condition, std::unique_lock<std::mutex>& Lock, uint32_t Timeout,
                    Predicate Ready) {
    if (Timeout == OMBRIX_INFINITE) {
        Condition.wait(Lock, Ready);
        return true;
    }
    return Condition.wait_for(Lock, std::chrono::milliseconds(Timeout), Ready);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TOMBRIXEvent

// Signal and Release notify while they still hold the mutex: a waiter may then free the
// object as soon as it wakes, and the signalling thread touches nothing after unlocking.
void TOMBRIXEvent::Signal() {
    std::lock_guard<std::mutex> Lock(FMutex);
    FSignaled = true;
    FCondition.notify_one();
}

TOMBRIXWaitResult TOMBRIXEvent::WaitFor(uint32_t Timeout) {
    try {
        std::unique_lock<std::mutex> Lock(FMutex);
        if (!WaitUntilReady(FCondition, Lock, Timeout, [this] { return FSignaled; })) return wrTimeout;
        FSignaled = false;
        return wrSignaled;
    } catch (const std::exception&) {
        return wrError;
    }
}

// ---------------------------------------------------------------------------------------
// TOMBRIXSemaphore

TOMBRIXSemaphore::TOMBRIXSemaphore(int32_t AInitialCount, int32_t AMaxCount)
    : FCount(AInitialCount), FMaxCount(AMaxCount) {}

bool TOMBRIXSemaphore::Release() {
    std::lock_guard<std::mutex> Lock(FMutex);
    if (FCount >= FMaxCount) return false;
    ++FCount;
    FCondition.notify_one();
    return true;
}

TOMBRIXWaitResult TOMBRIXSemaphore::WaitFor(uint32_t Timeout) {
    try {
        std::unique_lock<std::mutex> Lock(FMutex);
        if (!WaitUntilReady(FCondition, Lock, Timeout, [this] { return FCount > 0; })) return wrTimeout;
        --FCount;
        return wrSignaled;
    } catch (const std::exception&) {
        return wrError;
    }
}

// ---------------------------------------------------------------------------------------
// TOMBRIXReadWriteSpinLock

namespace {

// Waits, yielding the processor from the second look on, until Take succeeds. Take reads
// the value and tries to swap it; it answers false when the lock is not available.
template <typename TakeFunc>
bool SpinUntil(uint32_t Timeout, TakeFunc Take) {
    uint32_t Start = 0;
    bool FirstLook = true;
    for (;;) {
        if (Take()) return true;
        if (FirstLook) {
            Start = platform::PlatformTickCount();
            FirstLook = false;
        } else {
            if (Timeout != OMBRIX_INFINITE && platform::PlatformTickCount() - Start >= Timeout) return false;
            platform::PlatformYield();
        }
    }
}

}  // namespace

bool TOMBRIXReadWriteSpinLock::BeginRead(uint32_t Timeout) {
    return SpinUntil(Timeout, [this] {
        int32_t Value = FValue.load(std::memory_order_relaxed);
        // Another reader changing the count between the load and the swap is no reason to
        // wait: try again at once.
        while (Value >= 0) {
            if (FValue.compare_exchange_weak(Value, Value + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return true;
        }
        return false;
    });
}

bool TOMBRIXReadWriteSpinLock::EndRead() {
    int32_t Value = FValue.load(std::memory_order_relaxed);
    while (Value > 0) {
        if (FValue.compare_exchange_weak(Value, Value - 1, std::memory_order_release, std::memory_order_relaxed))
            return true;
    }
    return false;
}

bool TOMBRIXReadWriteSpinLock::BeginWrite(uint32_t Timeout) {
    return SpinUntil(Timeout, [this] {
        int32_t Expected = 0;
        return FValue.compare_exchange_strong(Expected, -1, std::memory_order_acquire, std::memory_order_relaxed);
    });
}

bool TOMBRIXReadWriteSpinLock::EndWrite() {
    int32_t Expected = -1;
    return FValue.compare_exchange_strong(Expected, 0, std::memory_order_release, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// TOMBRIXReadWriteLock
//
// The first reader keeps the read semaphore while it waits for the write semaphore. Later
// readers therefore queue behind it instead of counting themselves in while no reader
// actually holds the write semaphore yet, and a first reader that gives up undoes nothing
// that another reader could have relied on.

TOMBRIXReadWriteLock::TOMBRIXReadWriteLock() : FReadSemaphore(1, 1), FWriteSemaphore(1, 1) {}

bool TOMBRIXReadWriteLock::EnterRead(uint32_t WaitTimeout) {
    uint64_t Start = platform::PlatformTickCount64();
    if (FReadSemaphore.WaitFor(WaitTimeout) != wrSignaled) return false;
    if (FReaderCount == 0) {
        uint32_t Remaining = WaitTimeout;
        if (WaitTimeout != OMBRIX_INFINITE) {
            uint64_t Elapsed = platform::PlatformTickCount64() - Start;
            Remaining = Elapsed >= WaitTimeout ? 0 : static_cast<uint32_t>(WaitTimeout - Elapsed);
        }
        if (FWriteSemaphore.WaitFor(Remaining) != wrSignaled) {
            FReadSemaphore.Release();
            return false;
        }
    }
    ++FReaderCount;
    FReadSemaphore.Release();
    return true;
}

bool TOMBRIXReadWriteLock::LeaveRead() {
    if (FReadSemaphore.WaitFor(OMBRIX_INFINITE) != wrSignaled) return false;
    bool Left = FReaderCount > 0;
    if (Left && --FReaderCount == 0) FWriteSemaphore.Release();
    FReadSemaphore.Release();
    return Left;
}

bool TOMBRIXReadWriteLock::EnterWrite(uint32_t WaitTimeout) {
    return FWriteSemaphore.WaitFor(WaitTimeout) == wrSignaled;
}

bool TOMBRIXReadWriteLock::LeaveWrite() {
    return FWriteSemaphore.Release();
}

}  // namespace ombrix

#include "engine/support/ombrix_threads.h"

#include <string>
#include <system_error>

#include "engine/platform/platform_thread.h"

namespace ombrix {

namespace {

// The platform priority level of each engine priority.
constexpr int PRIORITY_LEVELS[] = {-15, -2, -1, 0, 1, 2, 15};

EOMBRIXError ThreadError(const std::string& Message, int ErrorNumber) {
    return EOMBRIXError("Thread error: " + Message + " (" + std::to_string(ErrorNumber) + ")");
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TOMBRIXThread

TOMBRIXThread::TOMBRIXThread(TOMBRIXThreadPriority ThreadPriority) : FPriority(ThreadPriority) {}

TOMBRIXThread::~TOMBRIXThread() {
    if (FStarted && !FFinished) StopAndWait();
    if (FThreadHandle.joinable()) {
        // A thread that frees itself ends in its own destructor and cannot join itself.
        if (FThreadHandle.get_id() == std::this_thread::get_id()) {
            FThreadHandle.detach();
        } else {
            FThreadHandle.join();
        }
    }
}

bool TOMBRIXThread::IsCurrentThread() const {
    return FStarted && FThreadHandle.get_id() == std::this_thread::get_id();
}

void TOMBRIXThread::Start() {
    if (FStarted) return;
    try {
        FThreadHandle = std::thread(&TOMBRIXThread::Run, this);
    } catch (const std::system_error& E) {
        throw ThreadError(E.code().message(), E.code().value());
    }
    FStarted = true;
    {
        std::unique_lock<std::mutex> Lock(FStateMutex);
        FStateChanged.wait(Lock, [this] { return FReady; });
    }
    int Error = platform::PlatformSetThreadPriority(FThreadID, PRIORITY_LEVELS[FPriority]);
    if (Error != 0) {
        // The thread is released only to end at once; it stays ours to join.
        {
            std::lock_guard<std::mutex> Lock(FStateMutex);
            FTerminated = true;
            FFreeOnTerminate = false;
            FResumed = true;
        }
        FStateChanged.notify_all();
        FThreadHandle.join();
        throw ThreadError(platform::PlatformErrorText(Error), Error);
    }
    {
        std::lock_guard<std::mutex> Lock(FStateMutex);
        FResumed = true;
        // Notified under the lock: the thread cannot pass its wait before the lock is given
        // back, and from then on nothing of this object may be touched, because with
        // FreeOnTerminate the thread may run to its end and free it at once (a wait may also
        // wake of itself and see FResumed before any notification).
        FStateChanged.notify_all();
    }
}

void TOMBRIXThread::Run() {
    {
        std::unique_lock<std::mutex> Lock(FStateMutex);
        FThreadID = platform::PlatformCurrentThreadID();
        FReady = true;
        FStateChanged.notify_all();
        FStateChanged.wait(Lock, [this] { return FResumed; });
    }
    if (!FTerminated) {
        try {
            Execute();
        } catch (...) {
            // The thread ends; the notification below still runs.
        }
    }
    try {
        DoTerminate();
    } catch (...) {
    }
    bool FreeIt = false;
    {
        std::lock_guard<std::mutex> Lock(FStateMutex);
        FFinished = true;
        FreeIt = FFreeOnTerminate;
        // Notified under the lock: a waiter may free the object as soon as it wakes.
        FStateChanged.notify_all();
    }
    if (FreeIt) delete this;
}

uint32_t TOMBRIXThread::WaitFor() {
    if (!FStarted || IsCurrentThread()) return FReturnValue;
    std::unique_lock<std::mutex> Lock(FStateMutex);
    FStateChanged.wait(Lock, [this] { return FFinished.load(); });
    return FReturnValue;
}

void TOMBRIXThread::StopAndWait() {
    Terminate();
    WaitFor();
}

void TOMBRIXThread::SetFreeOnTerminate(bool Value) {
    bool FreeNow = false;
    {
        std::lock_guard<std::mutex> Lock(FStateMutex);
        FFreeOnTerminate = Value;
        FreeNow = Value && FFinished;
    }
    if (FreeNow) delete this;
}

void TOMBRIXThread::SetPriority(TOMBRIXThreadPriority Value) {
    FPriority = Value;
    if (!FStarted || FFinished) return;
    int Error = platform::PlatformSetThreadPriority(FThreadID, PRIORITY_LEVELS[FPriority]);
    // A thread that ended meanwhile has no priority left to set.
    if (Error != 0 && !FFinished) throw ThreadError(platform::PlatformErrorText(Error), Error);
}

TOMBRIXThreadNotifyEvent TOMBRIXThread::OnTerminate() {
    std::lock_guard<std::mutex> Lock(FStateMutex);
    return FOnTerminate;
}

void TOMBRIXThread::SetOnTerminate(TOMBRIXThreadNotifyEvent Value) {
    std::lock_guard<std::mutex> Lock(FStateMutex);
    FOnTerminate = std::move(Value);
}

void TOMBRIXThread::DoTerminate() {
    TOMBRIXThreadNotifyEvent Handler = OnTerminate();
    if (Handler) Handler(*this);
}

// ---------------------------------------------------------------------------------------
// TOMBRIXTimerThread

TOMBRIXTimerThread::TOMBRIXTimerThread(TOMBRIXThreadTimer* ATimer, uint32_t IntervalToUse)
    : TOMBRIXThread(tpLower), FTimer(ATimer), FInterval(IntervalToUse), FOnTimer(ATimer->OnTimer()) {}

TOMBRIXTimerThread::~TOMBRIXTimerThread() {
    Stop();
    WaitFor();
}

void TOMBRIXTimerThread::Stop() {
    Terminate();
    FEvent.Signal();
}

void TOMBRIXTimerThread::Execute() {
    while (!Terminated()) {
        TOMBRIXWaitResult Result = FEvent.WaitFor(FInterval);
        if (Result != wrTimeout) break;
        if (!Terminated() && FOnTimer) FOnTimer(*FTimer);
    }
}

// ---------------------------------------------------------------------------------------
// TOMBRIXThreadTimer

TOMBRIXThreadTimer::~TOMBRIXThreadTimer() {
    SetEnabled(false);
}

void TOMBRIXThreadTimer::SetEnabled(bool Value) {
    if (Value == FEnabled) return;
    FEnabled = Value;
    UpdateTimer();
}

void TOMBRIXThreadTimer::SetInterval(uint32_t Value) {
    if (Value == FInterval) return;
    FInterval = Value;
    UpdateTimer();
}

void TOMBRIXThreadTimer::SetOnTimer(TOMBRIXTimerEvent Value) {
    FOnTimer = std::move(Value);
    UpdateTimer();
}

void TOMBRIXThreadTimer::UpdateTimer() {
    if (FThread) {
        if (FThread->IsCurrentThread()) {
            // Reconfigured from its own handler: the thread cannot wait for itself. It ends
            // when the handler returns and frees itself.
            TOMBRIXTimerThread* Thread = FThread.release();
            Thread->Stop();
            Thread->SetFreeOnTerminate(true);
        } else {
            FThread->Stop();
            FThread->WaitFor();
            FThread.reset();
        }
    }
    if (FInterval != 0 && FEnabled && FOnTimer) {
        FThread = std::make_unique<TOMBRIXTimerThread>(this, FInterval);
        try {
            FThread->Start();
        } catch (...) {
            FThread.reset();
            throw;
        }
    }
}

}  // namespace ombrix

// Threads and timers.
//
// TOMBRIXThread runs its Execute in a thread of its own. C++ cannot call an overridden
// Execute before the derived object is complete, so starting takes two steps: the
// constructor prepares, and the most-derived class calls Start() at the end of its own
// constructor, once every member Execute uses is ready. Start creates the thread held back,
// applies the priority and lets it run.
//
// The thread body runs Execute unless Terminate was called first, then (also after Execute
// raised an exception, which is swallowed) the termination notification DoTerminate, which
// calls OnTerminate in the thread. It then marks the thread finished, frees the object when
// FreeOnTerminate is set, and ends with FReturnValue as its exit code.
//
// Destroying a started, unfinished thread terminates it and waits for it. A derived class
// whose Execute uses its own members must do that in its own destructor (StopAndWait),
// since those members are gone by the time the base destructor runs.
//
// TOMBRIXThreadTimer calls its OnTimer handler every Interval milliseconds from a
// TOMBRIXTimerThread, which exists only while the timer is enabled, has an interval and a
// handler. Changing any of the three stops and joins the running thread first, so a handler
// that is running completes before the change returns. A handler may change its own timer
// (the thread then ends after the handler and frees itself); the timer is otherwise used by
// the thread that owns it only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/support/ombrix_base.h"
#include "engine/support/ombrix_sync.h"

namespace ombrix {

enum TOMBRIXThreadPriority : uint8_t {
    tpIdle = 0,
    tpLowest = 1,
    tpLower = 2,
    tpNormal = 3,
    tpHigher = 4,
    tpHighest = 5,
    tpTimeCritical = 6,
};

class TOMBRIXThread;
using TOMBRIXThreadNotifyEvent = std::function<void(TOMBRIXThread& Thread)>;

class TOMBRIXThread : public TOMBRIXBaseObject {
public:
    explicit TOMBRIXThread(TOMBRIXThreadPriority ThreadPriority = tpNormal);
    ~TOMBRIXThread() override;

    // Only asks the thread to end: Execute polls Terminated().
    void Terminate() { FTerminated = true; }
    // Waits without limit for the thread to end and answers its exit code. Answers at once
    // for a thread that was never started, or when called by the thread itself.
    uint32_t WaitFor();

    bool FreeOnTerminate() const { return FFreeOnTerminate; }
    // Setting it on a thread that has already finished frees the object at once.
    void SetFreeOnTerminate(bool Value);
    std::thread::native_handle_type ThreadHandle() { return FThreadHandle.native_handle(); }
    TOMBRIXThreadPriority Priority() const { return FPriority; }
    void SetPriority(TOMBRIXThreadPriority Value);
    // The kernel's identifier of the thread (0 before it started).
    uint32_t ThreadID() const { return FThreadID; }
    TOMBRIXThreadNotifyEvent OnTerminate();
    void SetOnTerminate(TOMBRIXThreadNotifyEvent Value);

    bool Terminated() const { return FTerminated; }
    bool Started() const { return FStarted; }
    bool Finished() const { return FFinished; }
    // True when the caller runs in this thread.
    bool IsCurrentThread() const;

protected:
    // Starts the thread; called by the most-derived constructor as its last step. Raises
    // EOMBRIXError "Thread error: ..." when the platform cannot create the thread or set its
    // priority.
    void Start();
    // Terminate and WaitFor, for destructors of derived classes.
    void StopAndWait();
    // The termination notification: calls OnTerminate.
    virtual void DoTerminate();
    virtual void Execute() = 0;

    uint32_t FReturnValue = 0;  // the exit code, set by Execute

private:
    void Run();
    void ApplyPriority();

    std::thread FThreadHandle;
    std::atomic<uint32_t> FThreadID{0};
    TOMBRIXThreadPriority FPriority;
    std::atomic<bool> FTerminated{false};
    bool FFreeOnTerminate = false;  // guarded by FStateMutex while the thread runs
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFinished{false};
    TOMBRIXThreadNotifyEvent FOnTerminate;  // guarded by FStateMutex

    std::mutex FStateMutex;
    std::condition_variable FStateChanged;
    bool FReady = false;    // the thread has published its identifier
    bool FResumed = false;  // the thread may run Execute
};

class TOMBRIXThreadTimer;
using TOMBRIXTimerEvent = std::function<void(TOMBRIXThreadTimer& Timer)>;

// The thread behind a TOMBRIXThreadTimer: waits on its event for the interval and calls the
// timer's handler at each timeout; a signal ends it. Its timer starts it once it has stored
// it, so that a handler always finds its timer's thread in place.
class TOMBRIXTimerThread : public TOMBRIXThread {
public:
    TOMBRIXTimerThread(TOMBRIXThreadTimer* ATimer, uint32_t IntervalToUse);
    ~TOMBRIXTimerThread() override;

    // Asks the thread to end and wakes it.
    void Stop();
    TOMBRIXThreadTimer* Timer() const { return FTimer; }
    uint32_t Interval() const { return FInterval; }

protected:
    void Execute() override;

private:
    friend class TOMBRIXThreadTimer;

    TOMBRIXEvent FEvent;
    TOMBRIXThreadTimer* FTimer;
    uint32_t FInterval;
    TOMBRIXTimerEvent FOnTimer;  // the timer's handler when the thread was made
};

class TOMBRIXThreadTimer : public TOMBRIXBaseObject {
public:
    TOMBRIXThreadTimer() = default;
    ~TOMBRIXThreadTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t Value);
    const TOMBRIXTimerEvent& OnTimer() const { return FOnTimer; }
    // Handlers cannot be compared: every call counts as a change.
    void SetOnTimer(TOMBRIXTimerEvent Value);
    // The running timer thread, or none.
    const TOMBRIXTimerThread* Thread() const { return FThread.get(); }

private:
    void UpdateTimer();

    uint32_t FInterval = 1000;
    std::unique_ptr<TOMBRIXTimerThread> FThread;
    TOMBRIXTimerEvent FOnTimer;
    bool FEnabled = false;
};

}  // namespace ombrix

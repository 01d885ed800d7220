// Critical sections, events, semaphores, read/write locks, threads, thread stacks and
// thread timers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/support/ombrix_lists.h"
#include "engine/support/ombrix_sync.h"
#include "engine/support/ombrix_threads.h"
#include "engine/platform/platform_thread.h"

namespace ombrix {
namespace {

// The generous limit of every wait for another thread.
constexpr uint32_t LONG_WAIT = 20000;

// The attempts to get in are made from other threads because the section lets its own thread in
// again. Each thread is joined at once, so its answer can be read without a race.
TEST(ExprSync, CriticalSectionIsReentrantAndExclusive) {
    TOMBRIXCriticalSection section;
    section.Enter();
    section.Enter();
    // It starts as true, so a false below can come only from TryEnter.
    bool otherGotIn = true;
    std::thread([&] { otherGotIn = section.TryEnter(); }).join();
    EXPECT_FALSE(otherGotIn);
    section.Leave();
    std::thread([&] { otherGotIn = section.TryEnter(); }).join();
    EXPECT_FALSE(otherGotIn);  // entered twice, left once
    section.Leave();
    std::thread([&] {
        otherGotIn = section.TryEnter();
        // A thread that got in has to leave again before it ends, or the counting threads below
        // would wait forever.
        if (otherGotIn) section.Leave();
    }).join();
    EXPECT_TRUE(otherGotIn);

    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // The guard leaves the section at the end of each pass. The counter is a plain
                // int, so without the section increments could be lost and the sum could fall
                // short of 4 times 20000.
                TOMBRIXSectionGuard guard(section);
                ++counter;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 80000);
}

TEST(ExprSync, EventResetsItselfForOneWaiter) {
    TOMBRIXEvent event;
    EXPECT_EQ(event.WaitFor(0), wrTimeout);  // created not signalled
    event.Signal();
    EXPECT_EQ(event.WaitFor(0), wrSignaled);
    // The successful wait before this one used up the signal, so the next wait finds the event
    // reset.
    EXPECT_EQ(event.WaitFor(0), wrTimeout);

    std::atomic<int> result{-1};
    // The signal may come before or after the thread starts to wait. It stays set until a wait
    // takes it, so the thread gets through in both orders.
    std::thread waiter([&] { result = event.WaitFor(OMBRIX_INFINITE); });
    event.Signal();
    waiter.join();
    EXPECT_EQ(result.load(), wrSignaled);
    EXPECT_EQ(event.WaitFor(0), wrTimeout);
}

TEST(ExprSync, SemaphoreCountsUpToItsMaximum) {
    // The semaphore starts at 2 of at most 3, so two waits succeed and the third times out.
    TOMBRIXSemaphore semaphore(2, 3);
    EXPECT_EQ(semaphore.WaitFor(0), wrSignaled);
    EXPECT_EQ(semaphore.WaitFor(0), wrSignaled);
    EXPECT_EQ(semaphore.WaitFor(0), wrTimeout);
    EXPECT_TRUE(semaphore.Release());
    EXPECT_TRUE(semaphore.Release());
    EXPECT_TRUE(semaphore.Release());
    // The count has reached 3, so a fourth release is refused. It must not be stored either:
    // exactly three waits succeed afterwards.
    EXPECT_FALSE(semaphore.Release());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(semaphore.WaitFor(0), wrSignaled);
    EXPECT_EQ(semaphore.WaitFor(0), wrTimeout);

    std::thread releaser([&] { semaphore.Release(); });
    // The limit lets a lost release fail the test instead of hanging it.
    EXPECT_EQ(semaphore.WaitFor(LONG_WAIT), wrSignaled);
    releaser.join();
}

TEST(ExprSync, ReadWriteLockReadersKeepWritersOut) {
    TOMBRIXReadWriteLock lock;
    ASSERT_TRUE(lock.EnterRead(OMBRIX_INFINITE));
    // Each read entry is counted, also within one thread, so a writer gets in only after two calls
    // of LeaveRead.
    ASSERT_TRUE(lock.EnterRead(OMBRIX_INFINITE));
    EXPECT_FALSE(lock.EnterWrite(0));
    EXPECT_TRUE(lock.LeaveRead());
    EXPECT_FALSE(lock.EnterWrite(0));
    EXPECT_TRUE(lock.LeaveRead());
    ASSERT_TRUE(lock.EnterWrite(0));
    EXPECT_FALSE(lock.EnterRead(0));
    // The write lock is not reentrant: the thread that holds it is refused too, and with a wait of
    // OMBRIX_INFINITE it would block itself.
    EXPECT_FALSE(lock.EnterWrite(0));
    EXPECT_TRUE(lock.LeaveWrite());
    EXPECT_TRUE(lock.EnterRead(0));
    EXPECT_TRUE(lock.LeaveRead());
    EXPECT_FALSE(lock.LeaveRead());  // nobody reading

    // A writer waiting on another thread gets the lock when the last reader leaves.
    ASSERT_TRUE(lock.EnterRead(OMBRIX_INFINITE));
    std::atomic<bool> written{false};
    std::thread writer([&] {
        // The thread may ask while the reader is still inside or after it has left, and it must
        // get the lock in both cases.
        if (lock.EnterWrite(LONG_WAIT)) {
            written = true;
            lock.LeaveWrite();
        }
    });
    // The reader has to leave before the join. In the other order the writer would wait out its
    // limit and fail.
    lock.LeaveRead();
    writer.join();
    EXPECT_TRUE(written.load());
}

TEST(ExprSync, ReadWriteLockGuardsSharedData) {
    TOMBRIXReadWriteLock lock;
    int a = 0, b = 0;
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                // The two plain integers change together under the write lock, so they are equal
                // whenever a reader is let in.
                lock.EnterWrite(OMBRIX_INFINITE);
                ++a;
                ++b;
                lock.LeaveWrite();
            }
        });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                lock.EnterRead(OMBRIX_INFINITE);
                // A reader let in between the two increments would see the first value one ahead
                // of the second.
                if (a != b) torn = true;
                lock.LeaveRead();
            }
        });
    for (auto& thread : threads) thread.join();
    // Two writers with 5000 passes each give 10000, unless increments were lost.
    EXPECT_EQ(a, 10000);
    EXPECT_FALSE(torn.load());
}

TEST(ExprSync, SpinLockStates) {
    TOMBRIXReadWriteSpinLock lock;
    EXPECT_FALSE(lock.EndRead());   // free: nothing to end
    EXPECT_FALSE(lock.EndWrite());
    ASSERT_TRUE(lock.BeginRead());
    ASSERT_TRUE(lock.BeginRead());
    EXPECT_FALSE(lock.BeginWrite(0));
    EXPECT_TRUE(lock.EndRead());
    // One of the two readers is still inside, so the writer is refused until the second EndRead.
    EXPECT_FALSE(lock.BeginWrite(0));
    EXPECT_TRUE(lock.EndRead());
    ASSERT_TRUE(lock.BeginWrite(0));
    EXPECT_FALSE(lock.BeginRead(0));
    EXPECT_FALSE(lock.BeginWrite(0));
    EXPECT_FALSE(lock.EndRead());  // a writer holds it
    EXPECT_TRUE(lock.EndWrite());
    // The first EndWrite freed the lock, and the threads below need it free to start with.
    EXPECT_FALSE(lock.EndWrite());

    int a = 0, b = 0;
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // Each thread switches between writing and reading, so the lock passes through
                // both states under load. Three threads with 20000 passes give 60000.
                lock.BeginWrite();
                ++a;
                ++b;
                lock.EndWrite();
                lock.BeginRead();
                if (a != b) torn = true;
                lock.EndRead();
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(a, 60000);
    EXPECT_FALSE(torn.load());
}

// ---------------------------------------------------------------------------------------
// Threads

struct ThreadProbe {
    // The results are kept outside the thread object because a thread may free itself before the
    // test reads them. The fields are atomic as one thread writes them while another reads, and
    // the probe must outlive its thread.
    std::atomic<bool> Executed{false};
    std::atomic<bool> SawTerminate{false};
    // This is a count and not a flag, so that a second notification would be noticed.
    std::atomic<int> Notified{0};
    std::atomic<uint32_t> ExecutedOn{0};
    std::atomic<bool> Destroyed{false};
    // Signalled on entry to Execute, so a test can wait until the thread is really inside it.
    TOMBRIXEvent Running;
    TOMBRIXEvent Gone;
};

// Each way of running leaves its own return value, 42, 7 or 3, so the exit code tells which path
// was taken.
enum class Behaviour { Return, Throw, LoopUntilTerminated };

class TestThread : public TOMBRIXThread {
public:
    TestThread(ThreadProbe& Probe, Behaviour What, TOMBRIXThreadPriority Priority = tpNormal,
               bool TerminateFirst = false, bool FreeItself = false)
        : TOMBRIXThread(Priority), FProbe(Probe), FWhat(What) {
        // The handler and both flags are set before Start because the thread may run to its end
        // before this constructor returns. Start comes last also because Execute uses members that
        // must exist by then.
        SetOnTerminate([this](TOMBRIXThread& Thread) {
            if (&Thread == this) ++FProbe.Notified;
        });
        // A thread told to terminate before it starts skips Execute but still sends its
        // notification.
        if (TerminateFirst) Terminate();
        if (FreeItself) SetFreeOnTerminate(true);
        Start();
    }
    ~TestThread() override {
        // The wait belongs in this destructor, not in the base class alone: once this body is
        // done, the members and the Execute override that the running thread uses are gone.
        StopAndWait();
        FProbe.Destroyed = true;
        // Signalled after Destroyed is set, so whoever waits for Gone finds the flag true.
        FProbe.Gone.Signal();
    }

protected:
    void Execute() override {
        FProbe.Executed = true;
        FProbe.ExecutedOn = platform::PlatformCurrentThreadID();
        FProbe.Running.Signal();
        switch (FWhat) {
            case Behaviour::Return:
                FReturnValue = 42;
                return;
            case Behaviour::Throw:
                // The value is set before the throw, which lets a test see that the exit code
                // survives the exception.
                FReturnValue = 7;
                throw std::runtime_error("failed in the thread");
            case Behaviour::LoopUntilTerminated:
                while (!Terminated()) platform::PlatformSleep(1);
                // Reached only by leaving the loop, so it proves that the thread saw the request
                // and ended by itself.
                FProbe.SawTerminate = true;
                FReturnValue = 3;
                return;
        }
    }

private:
    ThreadProbe& FProbe;
    Behaviour FWhat;
};

TEST(ExprThread, RunsExecuteAndAnswersItsExitCode) {
    ThreadProbe probe;
    TestThread thread(probe, Behaviour::Return);
    EXPECT_EQ(thread.WaitFor(), 42u);
    EXPECT_TRUE(thread.Finished());
    EXPECT_TRUE(thread.Started());
    EXPECT_TRUE(probe.Executed.load());
    // This may be checked straight after WaitFor, so the notification must have been sent before
    // WaitFor returns.
    EXPECT_EQ(probe.Notified.load(), 1);
    EXPECT_NE(thread.ThreadID(), 0u);
    EXPECT_EQ(probe.ExecutedOn.load(), thread.ThreadID());
    EXPECT_NE(thread.ThreadID(), platform::PlatformCurrentThreadID());
    EXPECT_EQ(thread.WaitFor(), 42u);  // again, after the end
}

TEST(ExprThread, TerminatedBeforeStartSkipsExecuteButNotifies) {
    ThreadProbe probe;
    TestThread thread(probe, Behaviour::Return, tpNormal, true);
    // Execute never ran, so nothing set a return value and the exit code is 0.
    EXPECT_EQ(thread.WaitFor(), 0u);
    EXPECT_FALSE(probe.Executed.load());
    EXPECT_EQ(probe.Notified.load(), 1);
}

TEST(ExprThread, AnExceptionStillEndsWithTheNotification) {
    ThreadProbe probe;
    TestThread thread(probe, Behaviour::Throw);
    EXPECT_EQ(thread.WaitFor(), 7u);
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(probe.Notified.load(), 1);
}

TEST(ExprThread, DestroyingARunningThreadTerminatesAndWaits) {
    ThreadProbe probe;
    auto thread = std::make_unique<TestThread>(probe, Behaviour::LoopUntilTerminated);
    // Without this wait the thread could be told to terminate before it entered Execute, which
    // would then be skipped, and SawTerminate would stay false.
    ASSERT_EQ(probe.Running.WaitFor(LONG_WAIT), wrSignaled);
    EXPECT_FALSE(thread->Finished());
    // Destroying the object runs StopAndWait, which ends the loop, so the probe can be read right
    // after it.
    thread.reset();
    EXPECT_TRUE(probe.SawTerminate.load());
    EXPECT_EQ(probe.Notified.load(), 1);
}

TEST(ExprThread, TerminateThenWaitFor) {
    ThreadProbe probe;
    TestThread thread(probe, Behaviour::LoopUntilTerminated);
    ASSERT_EQ(probe.Running.WaitFor(LONG_WAIT), wrSignaled);
    thread.Terminate();
    EXPECT_TRUE(thread.Terminated());
    EXPECT_EQ(thread.WaitFor(), 3u);
    EXPECT_TRUE(probe.SawTerminate.load());
}

TEST(ExprThread, FreeOnTerminateFreesTheObject) {
    ThreadProbe probe;
    // The pointer is not kept, because the object frees itself and may be gone before the next
    // statement.
    new TestThread(probe, Behaviour::Return, tpNormal, false, true);
    ASSERT_EQ(probe.Gone.WaitFor(LONG_WAIT), wrSignaled);
    EXPECT_TRUE(probe.Destroyed.load());
    EXPECT_EQ(probe.Notified.load(), 1);

    // Set after the end, it frees at once.
    ThreadProbe late;
    auto* thread = new TestThread(late, Behaviour::Return);
    // A finished thread object stays in place until it is freed, as FreeOnTerminate was not set.
    thread->WaitFor();
    EXPECT_FALSE(late.Destroyed.load());
    // The object is deleted inside this call, so the pointer must not be used after it.
    thread->SetFreeOnTerminate(true);
    EXPECT_TRUE(late.Destroyed.load());
}

class ExprThreadPriority : public ::testing::TestWithParam<TOMBRIXThreadPriority> {};

TEST_P(ExprThreadPriority, EveryPriorityRuns) {
    ThreadProbe probe;
    // The loop keeps the thread alive, so the priority below is changed on a running thread and
    // not on one that has ended.
    TestThread thread(probe, Behaviour::LoopUntilTerminated, GetParam());
    EXPECT_EQ(thread.Priority(), GetParam());
    ASSERT_EQ(probe.Running.WaitFor(LONG_WAIT), wrSignaled);
    EXPECT_NO_THROW(thread.SetPriority(tpLower));
    EXPECT_EQ(thread.Priority(), tpLower);
    thread.Terminate();
    EXPECT_EQ(thread.WaitFor(), 3u);
}

INSTANTIATE_TEST_SUITE_P(ExprAllLevels, ExprThreadPriority,
                         ::testing::Values(tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical));

TEST(ExprThread, ThreadStackClearTerminatesWaitsAndFrees) {
    ThreadProbe probes[3];
    TOMBRIXThreadStack stack;
    EXPECT_EQ(stack.Pop(), nullptr);
    for (auto& probe : probes) {
        // The thread does not free itself, because the stack owns it and would otherwise delete it
        // a second time.
        stack.Push(new TestThread(probe, Behaviour::LoopUntilTerminated, tpNormal, false, false));
        // Each thread has to be inside its loop before Clear. One stopped earlier would skip
        // Execute and never set SawTerminate.
        ASSERT_EQ(probe.Running.WaitFor(LONG_WAIT), wrSignaled);
    }
    EXPECT_EQ(stack.Count(), 3);
    // Pop hands the thread over still running, without stopping or freeing it. It is pushed back
    // so that Clear has all three to deal with.
    TOMBRIXThread* top = stack.Pop();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(stack.Count(), 2);
    stack.Push(top);
    stack.Clear();
    EXPECT_EQ(stack.Count(), 0);
    for (auto& probe : probes) {
        EXPECT_TRUE(probe.SawTerminate.load());
        EXPECT_TRUE(probe.Destroyed.load());
    }
}

// ---------------------------------------------------------------------------------------
// Thread timers

TEST(ExprThreadTimer, RunsOnlyWhenEnabledWithIntervalAndHandler) {
    TOMBRIXThreadTimer timer;
    EXPECT_EQ(timer.Interval(), 1000u);
    EXPECT_FALSE(timer.Enabled());
    TOMBRIXEvent ticked;
    std::atomic<uint32_t> tickThread{0};
    timer.SetInterval(5);
    // A timer has a thread only while it is enabled, its interval is not 0 and it has a handler.
    // Two of the three are met here.
    timer.SetEnabled(true);
    EXPECT_EQ(timer.Thread(), nullptr);  // no handler yet
    timer.SetOnTimer([&](TOMBRIXThreadTimer& Timer) {
        if (&Timer == &timer) {
            // The identifier is stored before the signal, so it is there once the wait below
            // returns. It is atomic because the handler runs on the timer's thread.
            tickThread = platform::PlatformCurrentThreadID();
            ticked.Signal();
        }
    });
    ASSERT_NE(timer.Thread(), nullptr);
    EXPECT_EQ(timer.Thread()->Interval(), 5u);
    EXPECT_EQ(timer.Thread()->Timer(), &timer);
    EXPECT_EQ(timer.Thread()->Priority(), tpLower);
    ASSERT_EQ(ticked.WaitFor(LONG_WAIT), wrSignaled);
    EXPECT_NE(tickThread.load(), platform::PlatformCurrentThreadID());

    // Interval 0 stops the thread; setting it back starts a new one that ticks again.
    timer.SetInterval(0);
    EXPECT_EQ(timer.Thread(), nullptr);
    // The event stays signalled until a wait takes it, so an old tick would let the wait below
    // succeed without any tick from the new thread.
    ticked.WaitFor(0);  // forget a tick from before the stop
    timer.SetInterval(5);
    ASSERT_NE(timer.Thread(), nullptr);
    EXPECT_EQ(ticked.WaitFor(LONG_WAIT), wrSignaled);

    timer.SetEnabled(false);
    EXPECT_EQ(timer.Thread(), nullptr);
    timer.SetEnabled(true);
    EXPECT_NE(timer.Thread(), nullptr);
    // Taking the handler away removes one of the three conditions, so the thread ends although the
    // timer is still enabled.
    timer.SetOnTimer(nullptr);
    EXPECT_EQ(timer.Thread(), nullptr);
}

TEST(ExprThreadTimer, ReconfiguringWaitsForARunningHandler) {
    TOMBRIXThreadTimer timer;
    TOMBRIXEvent entered;
    std::atomic<bool> handlerDone{false};
    timer.SetInterval(1);
    timer.SetOnTimer([&](TOMBRIXThreadTimer& Timer) {
        const TOMBRIXTimerThread* thread = Timer.Thread();
        entered.Signal();
        // Stay in the handler until the timer is being reconfigured.
        uint64_t start = platform::PlatformTickCount64();
        while (!thread->Terminated() && platform::PlatformTickCount64() - start < LONG_WAIT) platform::PlatformYield();
        // Reached once the thread is told to terminate or the time limit has run out, so a stop
        // that never came would not hang the test.
        handlerDone = true;
    });
    timer.SetEnabled(true);
    ASSERT_EQ(entered.WaitFor(LONG_WAIT), wrSignaled);
    // This must not return while the handler is still running. The flag checked next is set by the
    // handler's last statement, so it tells whether the call waited.
    timer.SetEnabled(false);
    EXPECT_TRUE(handlerDone.load());
    EXPECT_EQ(timer.Thread(), nullptr);
}

TEST(ExprThreadTimer, AHandlerMayStopItsOwnTimer) {
    // The event and the counter are declared outside the block so that they outlive the timer,
    // whose handler writes to them.
    TOMBRIXEvent stopped;
    std::atomic<int> ticks{0};
    {
        TOMBRIXThreadTimer timer;
        timer.SetInterval(1);
        timer.SetOnTimer([&](TOMBRIXThreadTimer& Timer) {
            ++ticks;
            // The call comes from the timer's own thread. Waiting here for that thread to end, as
            // a stop from outside does, would never finish.
            Timer.SetEnabled(false);
            stopped.Signal();
        });
        timer.SetEnabled(true);
        ASSERT_EQ(stopped.WaitFor(LONG_WAIT), wrSignaled);
        EXPECT_FALSE(timer.Enabled());
        EXPECT_EQ(timer.Thread(), nullptr);
    }
    // It is read after the timer is gone, so a tick that followed the stop would show up as 2.
    EXPECT_EQ(ticks.load(), 1);
}

}  // namespace
}  // namespace ombrix

// Threads, clocks and error texts of the operating system.
//
// The support primitives of the engine (critical sections, events, threads, timers, spin
// locks) are built on the C++ standard library; this header gives them the few things the
// standard library does not: a millisecond tick counter, the kernel's thread identifier,
// thread priorities and the operating system's text for an error number.
#pragma once

#include <cstdint>
#include <string>

namespace ombrix::platform {

// Milliseconds of a steady clock. The 32-bit form wraps after about 49.7 days; measure
// intervals as unsigned differences (Now - Start), which stay right across the wrap.
uint32_t PlatformTickCount();
uint64_t PlatformTickCount64();

// Suspends the calling thread for at least Milliseconds (0 gives up the time slice).
void PlatformSleep(uint32_t Milliseconds);

// Lets another ready thread run; returns at once when there is none.
void PlatformYield();

// The kernel's identifier of the calling thread, and of the process.
uint32_t PlatformCurrentThreadID();
uint32_t PlatformCurrentProcessID();

// Thread priority levels as the engine names them: -15 idle, -2 lowest, -1 lower,
// 0 normal, 1 higher, 2 highest, 15 time critical. Other values are clamped to that range.
//
// Applies Level to the thread ThreadID (a PlatformCurrentThreadID value) as well as the
// system allows: levels map onto the thread's nice value. Raising a priority usually needs
// a privilege; when it is refused for lack of permission the thread simply keeps its
// priority and that is no failure. Answers 0, or the error number of a real failure
// (for example a thread that no longer exists).
int PlatformSetThreadPriority(uint32_t ThreadID, int Level);

// The operating system's message for an error number.
std::string PlatformErrorText(int ErrorNumber);

}  // namespace ombrix::platform

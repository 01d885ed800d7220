#include "engine/platform/platform_thread.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ombrix::platform {

uint64_t PlatformTickCount64() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t PlatformTickCount() {
    return static_cast<uint32_t>(PlatformTickCount64());
}

void PlatformSleep(uint32_t Milliseconds) {
    if (Milliseconds == 0) {
        sched_yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

void PlatformYield() {
    sched_yield();
}

uint32_t PlatformCurrentThreadID() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

uint32_t PlatformCurrentProcessID() {
    return static_cast<uint32_t>(getpid());
}

namespace {

// Nice value for an engine priority level. The scale is coarse on purpose: the seven
// levels stay distinct and ordered, and normal stays at the default nice value 0.
int NiceForLevel(int Level) {
    if (Level <= -15) return 19;
    if (Level >= 15) return -20;
    switch (Level) {
        case -2: return 10;
        case -1: return 5;
        case 0: return 0;
        case 1: return -5;
        case 2: return -10;
        default: return Level < 0 ? 15 : -15;
    }
}

}  // namespace

int PlatformSetThreadPriority(uint32_t ThreadID, int Level) {
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(ThreadID), NiceForLevel(Level)) == 0) return 0;
    int error = errno;
    // Without the privilege to raise a priority the thread keeps the one it has.
    if (error == EACCES || error == EPERM) return 0;
    return error;
}

std::string PlatformErrorText(int ErrorNumber) {
    return std::system_category().message(ErrorNumber);
}

}  // namespace ombrix::platform

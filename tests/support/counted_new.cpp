/*
 * Routes global new through one counting helper over malloc, and delete to free, so a caller can
 * read the count before and after some code and subtract.
 */
#include "tests/support/counted_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialized, so allocations made by static constructors of other files are counted too.
std::atomic<uint64_t> GAllocations{0};

void* CountedAllocate(std::size_t Size) noexcept {
    // Counted before malloc runs, so a failed request counts as well.
    GAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would pass for exhausted memory; a request for 0 bytes
    // therefore takes 1.
    return std::malloc(Size == 0 ? 1 : Size);
}

void* CountedAllocateOrThrow(std::size_t Size) {
    if (void* Memory = CountedAllocate(Size)) return Memory;
    throw std::bad_alloc();
}

}  // namespace

namespace ombrix::tests {

uint64_t AllocationCount() { return GAllocations.load(std::memory_order_relaxed); }

}  // namespace ombrix::tests

// GCC takes the replaced operators for the built-in ones and warns that free() meets a
// pointer from new; here both sides are malloc and free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t Size) { return CountedAllocateOrThrow(Size); }
void* operator new[](std::size_t Size) { return CountedAllocateOrThrow(Size); }
// Null goes back to the caller here instead of bad_alloc.
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept { return CountedAllocate(Size); }
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept { return CountedAllocate(Size); }
void operator delete(void* Memory) noexcept { std::free(Memory); }
void operator delete[](void* Memory) noexcept { std::free(Memory); }
void operator delete(void* Memory, std::size_t) noexcept { std::free(Memory); }
void operator delete[](void* Memory, std::size_t) noexcept { std::free(Memory); }
// Runs when a constructor throws inside a nothrow new expression.
void operator delete(void* Memory, const std::nothrow_t&) noexcept { std::free(Memory); }
void operator delete[](void* Memory, const std::nothrow_t&) noexcept { std::free(Memory); }
#pragma GCC diagnostic pop

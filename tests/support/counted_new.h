// Counts every allocation through operator new in the program that links counted_new.cpp
// (a probe program or the benchmarks: it replaces the global operators, which no test
// executable shares). Used to show that a hot path allocates nothing.
#pragma once

#include <cstdint>

namespace ombrix::tests {

// Allocations made so far by every thread of the program.
uint64_t AllocationCount();

}  // namespace ombrix::tests

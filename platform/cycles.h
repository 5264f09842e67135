// The processor's cycle counter, or a stand-in where the processor offers none.
#pragma once

#include <cstdint>

// A fast-changing 64-bit count: the time-stamp counter on x86, else the monotonic clock
// in nanoseconds. Only its change from call to call matters; it is no time of day.
uint64_t read_cycle_counter();

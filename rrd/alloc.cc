// The engine's allocations, with a countdown through which tests make one of them fail.
#include <cstdlib>

#include "rrd/internal.h"

long alloc_fault_countdown = 0;

namespace {
bool fail_now() { return alloc_fault_countdown > 0 && --alloc_fault_countdown == 0; }
}  // namespace

void* engine_malloc(size_t size) { return fail_now() ? nullptr : malloc(size); }

void* engine_calloc(size_t count, size_t size) { return fail_now() ? nullptr : calloc(count, size); }

void* engine_realloc(void* block, size_t size) { return fail_now() ? nullptr : realloc(block, size); }

// Helpers shared by the engine's own source files; not for callers of the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "rrd/rrd.h"

// Number of error_text_set calls so far in this process. An operation notes it on entry
// and compares afterwards to learn whether one of its own steps failed, whatever text a
// caller may have left behind.
unsigned long error_text_generation();

// Rows of one archive completed during an update but not yet written. Rows are completed in
// ring order, so the pending rows always form one run of the ring, first_row onwards; once
// the run covers the whole ring, a new row replaces the oldest pending one. Memory is thus
// bounded by the ring's size however many rows an update completes.
struct pending_rows {
  unsigned char* buffer;   // slots of row_bytes each
  uint32_t capacity;       // slots allocated (at most the ring's row count)
  uint32_t count;          // pending rows
  uint32_t first_row;      // ring index of the oldest pending row
  uint32_t start_slot;     // slot of the oldest pending row (0 until the run is full)
};

// Working state of one update call, shared by the argument handling and the
// consolidation step.
struct update_work {
  rrd_image* image;
  char** updvals;           // ds_count + 1 texts: the time field, then one value per source
  double* pdp_new;          // ds_count amounts of the current reading
  double* pdp_temp;         // ds_count primary values of the steps completed now
  int32_t* aval;            // four blocks of ds_count caller-defined integers (A, B, C, D)
  bool aval_given[4];       // which value lists were given
  pending_rows* pending;    // one per archive
  unsigned char* row_scratch;  // room for one row (ds_count values)
  const int* ds_types;      // ds_count type indices, -1 for an unknown type name
  const int* cf_indexes;    // rra_count function indices, -1 for an unknown name
  uint64_t row_area_start;  // file offset of the first row
};

// Slot for the row at ring index `row` of an archive with `row_count` rows, which must be
// the row after the last pending one. Null (with the error text set) if memory runs out.
unsigned char* pending_row_slot(pending_rows* pending, uint32_t row, uint32_t row_count, size_t row_bytes);
// Forgets every pending row of the archive (they are about to be overwritten).
void pending_rows_reset(pending_rows* pending);

// Allocation for every block the engine's operations allocate. For tests: when
// alloc_fault_countdown is positive, each allocation counts it down and the one that
// brings it to 0 fails.
extern long alloc_fault_countdown;
void* engine_malloc(size_t size);
void* engine_calloc(size_t count, size_t size);
void* engine_realloc(void* block, size_t size);

// For tests that provoke write failures: when not negative, the update's writes may put at
// most this many more bytes into files before they fail (the last one may be cut short).
extern long write_fault_budget;

// The value of a reading text exactly as atof reads it (a fast path for plain decimals).
double reading_value(const char* text);

// Folds one accepted update at time t into the image and the pending rows. Returns true on
// success; false with the error text set.
bool consolidate_update(update_work* work, uint32_t t);

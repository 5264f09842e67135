// Helpers shared by the engine's own source files; not for callers of the engine.
#pragma once

// Number of error_text_set calls so far in this process. An operation notes it on entry
// and compares afterwards to learn whether one of its steps failed.
unsigned long error_text_generation();

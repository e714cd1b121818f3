// The sanitizers' settings built into the fuzz targets (ASAN_OPTIONS still
// overrides them). Every run ends the way a program ends, by leaving the program's
// frames at once (the in-memory table's exitProcess throws), and after each such
// exit AddressSanitizer's check for use of a returned function's stack sweeps the
// whole of its stand-in stack: that sweep cost more than half of every run of the
// purge and transfer log targets. The check is left off here; every other check
// of the sanitizers stays on.
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=0"; }

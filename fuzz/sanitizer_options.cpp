// Linked into every fuzz target. ASan's default quarantine of 256 MB keeps every freed block
// out of use so long that each allocation lands on memory out of the cache; an input frees
// well under a megabyte, so 8 MB still holds many inputs' worth and a use after free is still
// caught (measured on the tar target: 18,800 against 25,200 executions a second).
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8"; }

// Leak checking of the window tests: the system's font configuration keeps
// one cache for the life of the process, which the leak checker would
// report at exit. Nothing of ours is suppressed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

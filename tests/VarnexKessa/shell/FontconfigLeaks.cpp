// Linked into every test program that draws with Qt (tests/CMakeLists.txt): fontconfig keeps its
// caches until exit on purpose, so only its own allocations are excused from the leak check.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

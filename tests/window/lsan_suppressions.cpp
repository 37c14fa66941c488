// fontconfig keeps process-wide caches (its default languages, the loaded
// configuration) that it never frees; they are not leaks of this program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

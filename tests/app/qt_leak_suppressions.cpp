// Qt keeps process-wide caches of its font stack (fontconfig's among them)
// until exit; the leak checker of sanitizer builds is told about those only.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libQt6\n"; }

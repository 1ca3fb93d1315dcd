// Internal consistency checks that stay on in every build type.
#pragma once

// The C library's assertion report; declared here because <cassert> hides it
// when NDEBUG is set.  The GNU attribute (not [[noreturn]]) may also stand on a
// repeated declaration, whichever header comes first.
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line,
                              const char* function) noexcept __attribute__((__noreturn__));

// Stops the program with the C library's assertion report, naming the given
// source, line and function (the report the system's users know).
[[noreturn]] inline void fail_check(const char* expression, const char* file, unsigned line,
                                    const char* function) {
    __assert_fail(expression, file, line, function);
}

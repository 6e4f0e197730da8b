#ifndef TESTS_TEXTLIB_ALLOCFAIL_H
#define TESTS_TEXTLIB_ALLOCFAIL_H

// Test-only control over the non-throwing allocation forms (the ones the text library uses):
// the test binary replaces the global allocation functions with malloc-based ones that can be
// told to fail.

#include <cstddef>

namespace textlibtest {

// From now on the nothrow allocations (scalar and array) whose size is 'size' (0: any size)
// fail, after 'skip' matching ones have succeeded, 'count' times (-1: without end).
void fail_nothrow_allocations(long skip, long count, std::size_t size = 0);
// Every allocation succeeds again.
void allocations_succeed();
// Number of nothrow allocations that were made to fail since the last control call.
long failed_allocations();

// Turns failures off again when a test ends, however it ends.
struct allocfail_guard {
    allocfail_guard() = default;
    ~allocfail_guard() { allocations_succeed(); }
    allocfail_guard(const allocfail_guard&) = delete;
    allocfail_guard& operator=(const allocfail_guard&) = delete;
};

}  // namespace textlibtest

#endif

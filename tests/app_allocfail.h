#ifndef TESTS_APP_ALLOCFAIL_H
#define TESTS_APP_ALLOCFAIL_H

// Test-only control over host memory in the app test binary, which replaces the global
// allocation functions: one chosen non-throwing allocation (the form the program uses) can be
// made to fail, and the live allocations of every form are counted.

namespace apptest {

// The nothrow allocation after the next n that succeed fails, once (n = 0: the very next one);
// a negative n turns the countdown off.
void fail_host_allocation_after(long n);
// True when the countdown made an allocation fail since it was last set.
bool host_allocation_failed();
// Host allocations made through operator new (any form) and not yet released.
long host_allocations_in_use();

}  // namespace apptest

#endif

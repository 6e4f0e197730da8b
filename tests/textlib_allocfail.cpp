/*
 * Replaces the global operator new and delete with malloc and free, so that a test can make chosen
 * nothrow allocations return null. The throwing forms never consult the failure controls and keep
 * working while a failure is armed. The controls are atomics, since several threads may allocate
 * at once.
 */
#include "tests/textlib_allocfail.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_skip{0};
std::atomic<long> g_count{0};
std::atomic<std::size_t> g_size{0};
std::atomic<long> g_failed{0};

bool should_fail(std::size_t n)
{
    if (!g_armed.load()) return false;
    std::size_t want = g_size.load();
    if (want != 0 && want != n) return false;
    // Only allocations of the wanted size use up the skip count: with skip 1 the first match reads
    // 1 and succeeds, the second reads 0 and goes on.
    if (g_skip.fetch_sub(1) > 0) return false;
    long left = g_count.load();
    if (left == 0) return false;
    // A negative count is never decremented, so it does not run out.
    if (left > 0 && g_count.fetch_sub(1) <= 0) return false;
    g_failed.fetch_add(1);
    return true;
}

void* allocate(std::size_t n)
{
    // malloc(0) may return null, which would look like a failed allocation.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* allocate_nothrow(std::size_t n) noexcept
{
    if (should_fail(n)) return nullptr;
    return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

namespace textlibtest {

void fail_nothrow_allocations(long skip, long count, std::size_t size)
{
    g_armed.store(false);
    g_skip.store(skip);
    g_count.store(count);
    g_size.store(size);
    g_failed.store(0);
    g_armed.store(true);
}

void allocations_succeed() { g_armed.store(false); }

long failed_allocations() { return g_failed.load(); }

}  // namespace textlibtest

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

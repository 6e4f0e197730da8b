#include "tests/app_allocfail.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_countdown{-1};
std::atomic<bool> g_failed{false};
std::atomic<long> g_live{0};

void* allocate(std::size_t n)
{
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p != nullptr) g_live.fetch_add(1);
    return p;
}

void* allocate_nothrow(std::size_t n) noexcept
{
    long left = g_countdown.load();
    while (left >= 0) {
        if (g_countdown.compare_exchange_weak(left, left - 1)) {
            if (left == 0) {
                g_failed.store(true);
                return nullptr;
            }
            break;
        }
    }
    return allocate(n);
}

void release(void* p) noexcept
{
    if (p == nullptr) return;
    g_live.fetch_sub(1);
    std::free(p);
}

}  // namespace

namespace apptest {

void fail_host_allocation_after(long n)
{
    g_failed.store(false);
    g_countdown.store(n < 0 ? -1 : n);
}

bool host_allocation_failed() { return g_failed.load(); }

long host_allocations_in_use() { return g_live.load(); }

}  // namespace apptest

void* operator new(std::size_t n)
{
    void* p = allocate(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n)
{
    void* p = allocate(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

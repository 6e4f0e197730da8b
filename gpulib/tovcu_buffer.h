#ifndef TOVCU_BUFFER_H
#define TOVCU_BUFFER_H

// Owning, move-only scratch buffers: one in device memory (cudaMalloc / cudaFree) and one in
// host memory (the non-throwing array new). Each releases what it holds when it goes out of
// scope, so every exit of a function that uses them frees its scratch memory. Neither throws:
// allocate returns tovcu_failure and leaves the buffer empty, and the caller reports it (for a
// device buffer the runtime's error is still pending then, as cudaMalloc leaves it).
//
// The release helpers free a raw pointer only when it is not null and set it to null; the
// buffers release through them, and hand-written clean-up functions can be written with them.

#include <cstddef>
#include <new>
#include <utility>

#include "gpulib/tovcu_portability.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {

// Whether device memory is host memory that host code may read in place (the CPU device).
#if defined(__CUDACC__)
constexpr bool tovcu_device_memory_is_host = false;
#else
constexpr bool tovcu_device_memory_is_host = true;
#endif

template <typename T>
inline void tovcu_device_release(T** p)
{
    if (*p != nullptr) {
        cudaFree(*p);
        *p = nullptr;
    }
}

template <typename T>
inline void tovcu_host_release(T** p)
{
    if (*p != nullptr) {
        delete[] * p;
        *p = nullptr;
    }
}

// The shared body: Policy gives alloc(n) -> T* (null on failure) and free(T**).
template <typename T, typename Policy>
class tovcu_owned_buffer {
public:
    tovcu_owned_buffer() = default;
    ~tovcu_owned_buffer() { release(); }
    tovcu_owned_buffer(tovcu_owned_buffer&& o) noexcept : data_(o.data_), size_(o.size_)
    {
        o.data_ = nullptr;
        o.size_ = 0;
    }
    tovcu_owned_buffer& operator=(tovcu_owned_buffer&& o) noexcept
    {
        if (this != &o) {
            release();
            std::swap(data_, o.data_);
            std::swap(size_, o.size_);
        }
        return *this;
    }
    tovcu_owned_buffer(const tovcu_owned_buffer&) = delete;
    tovcu_owned_buffer& operator=(const tovcu_owned_buffer&) = delete;

    // Replaces the contents by n uninitialised elements. n = 0 holds nothing (a null pointer)
    // and succeeds. Returns tovcu_success, or tovcu_failure with the buffer empty.
    int allocate(std::size_t n)
    {
        release();
        if (n == 0) return tovcu_success;
        data_ = Policy::alloc(n);
        if (data_ == nullptr) return tovcu_failure;
        size_ = n;
        return tovcu_success;
    }
    void release()
    {
        Policy::free(&data_);
        size_ = 0;
    }
    T* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t bytes() const { return size_ * sizeof(T); }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

template <typename T>
struct tovcu_device_policy {
    static T* alloc(std::size_t n)
    {
        T* p = nullptr;
        if (n > std::size_t(-1) / sizeof(T)) return nullptr;
        if (cudaMalloc(&p, n * sizeof(T)) != cudaSuccess) return nullptr;
        return p;
    }
    static void free(T** p) { tovcu_device_release(p); }
};

template <typename T>
struct tovcu_host_policy {
    static T* alloc(std::size_t n) { return new (std::nothrow) T[n]; }
    static void free(T** p) { tovcu_host_release(p); }
};

// Device memory: data() is a device address, for kernels and cudaMemcpy only.
template <typename T>
using tovcu_device_buffer = tovcu_owned_buffer<T, tovcu_device_policy<T>>;
// Host memory.
template <typename T>
using tovcu_host_buffer = tovcu_owned_buffer<T, tovcu_host_policy<T>>;

}  // namespace tovcuda

#endif

#ifndef TOVCURARRAY_H
#define TOVCURARRAY_H

#include <cstdio>
#include <new>

#include "gpulib/tovcu_cudafunctions.h"
#include "gpulib/tovcu_portability.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {

// A ragged array: `length` sub-arrays of T, sub-array i holding counts[i] elements, with a host
// side and a device side brought into agreement by explicit calls.
//
// The record has the same six fields on host and device. On the host:
//   device      device number holding the device side, -1 when there is none;
//   devrecord   device address of the device copy of this record, null when there is none;
//   counts      host table of `length` element counts;
//   hostarrays  host table of `length` host storages, null where the count is 0;
//   devarrays   host table of `length` device addresses of the sub-arrays' device storage.
// In the device copy counts and devarrays name device tables of the same values, devrecord and
// hostarrays are null. A kernel receives devrecord and reads element k of sub-array i as
// devarrays[i][k], bounded by counts[i] and length.
//
// An array is host-only (devrecord null, device -1) or mirrored. curarray_device_send makes
// it mirrored, curarray_device_delete host-only again. Functions that change the host side
// (curarray_resize, curarray_resize_subarray) leave the device side to the next push.
//
// The operations are free functions that take the host record. They return tovcu_success,
// tovcu_meh when there was nothing to do, or tovcu_failure; runtime errors they meet are
// printed through cuda_errortrap. Each switches to the array's device for its duration and
// switches back before returning.
template <typename T>
class curarray {
public:
    int device;
    curarray<T>* devrecord;
    int length;
    int* counts;
    T** hostarrays;
    T** devarrays;

    __host__ __device__ curarray()
        : device(-1), devrecord(nullptr), length(0), counts(nullptr), hostarrays(nullptr),
          devarrays(nullptr)
    {
    }

    // Host side: releases the device side and every host storage. The device copy of a record
    // owns nothing, so a curarray in device code releases nothing.
    __host__ __device__ ~curarray();

    // Copying would share the tables and the device side; it is not offered.
    curarray(const curarray&) = delete;
    curarray& operator=(const curarray&) = delete;
};

// The host image of a device record: the same fields with no ownership, so a temporary that
// holds device addresses never releases them.
template <typename T>
struct curarray_devimage {
    int device;
    curarray<T>* devrecord;
    int length;
    int* counts;
    T** hostarrays;
    T** devarrays;
};

// Switches to a device for the lifetime of the guard and back to the caller's device after.
class curarray_deviceguard {
public:
    explicit curarray_deviceguard(int dev)
    {
        if (dev >= 0 && cudaGetDevice(&saved_) == cudaSuccess && saved_ != dev) {
            cudaSetDevice(dev);
            switched_ = true;
        }
    }
    ~curarray_deviceguard()
    {
        if (switched_) cudaSetDevice(saved_);
    }
    curarray_deviceguard(const curarray_deviceguard&) = delete;
    curarray_deviceguard& operator=(const curarray_deviceguard&) = delete;

private:
    int saved_ = 0;
    bool switched_ = false;
};

// Releases the whole device side and makes the array host-only. tovcu_meh when the array is
// null or not mirrored; tovcu_failure when the device record could not be read (what the host
// tables name is still released).
template <typename T>
int curarray_device_delete(curarray<T>* a)
{
    static_assert(sizeof(curarray_devimage<T>) == sizeof(curarray<T>), "layouts must match");
    if (a == nullptr || a->devrecord == nullptr) return tovcu_meh;
    curarray_deviceguard guard(a->device);
    curarray_devimage<T> l{};
    bool have = cudaMemcpy(&l, a->devrecord, sizeof(l), cudaMemcpyDeviceToHost) == cudaSuccess;
    // The device storage is named by the host table, unless `length` was changed on the host
    // since the send: then the device's own table of l.length addresses is the one to trust.
    bool from_device = false;
    if (have && l.length != a->length && l.length > 0) {
        T** p = new (std::nothrow) T*[l.length];
        if (p != nullptr && cudaMemcpy(p, l.devarrays, sizeof(T*) * std::size_t(l.length),
                                       cudaMemcpyDeviceToHost) == cudaSuccess) {
            for (int i = 0; i < l.length; ++i) {
                if (p[i] != nullptr) cudaFree(p[i]);
            }
            from_device = true;
        }
        delete[] p;
    }
    if (a->devarrays != nullptr) {
        for (int i = 0; i < a->length; ++i) {
            if (!from_device && a->devarrays[i] != nullptr) cudaFree(a->devarrays[i]);
            a->devarrays[i] = nullptr;
        }
    }
    if (have) {
        cudaFree(l.devarrays);
        cudaFree(l.counts);
    }
    cudaFree(a->devrecord);
    a->devrecord = nullptr;
    a->device = -1;
    if (!have) return tovcu_failure;
    return tovcu_success;
}

// Creates the device side from scratch on the current device (releasing any earlier one).
// On a failure everything it allocated is released, the array is left host-only, the runtime
// error is printed and tovcu_failure returned.
template <typename T>
int curarray_device_send(curarray<T>* a)
{
    if (a == nullptr) return tovcu_meh;
    if (a->devrecord != nullptr) curarray_device_delete(a);
    int current = 0;
    cudaGetDevice(&current);
    a->device = current;
    const int n = a->length;
    curarray_devimage<T> l{a->device, nullptr, n, nullptr, nullptr, nullptr};
    bool ok = true;
    if (n > 0) {
        ok = cudaMalloc(&l.counts, sizeof(int) * std::size_t(n)) == cudaSuccess &&
             cudaMemcpy(l.counts, a->counts, sizeof(int) * std::size_t(n),
                        cudaMemcpyHostToDevice) == cudaSuccess;
        for (int i = 0; ok && i < n; ++i) {
            if (a->devarrays[i] != nullptr) cudaFree(a->devarrays[i]);
            a->devarrays[i] = nullptr;
            if (a->counts[i] > 0) {
                std::size_t bytes = sizeof(T) * std::size_t(a->counts[i]);
                ok = cudaMalloc(&a->devarrays[i], bytes) == cudaSuccess &&
                     cudaMemcpy(a->devarrays[i], a->hostarrays[i], bytes, cudaMemcpyHostToDevice) ==
                         cudaSuccess;
            }
        }
        ok = ok && cudaMalloc(&l.devarrays, sizeof(T*) * std::size_t(n)) == cudaSuccess &&
             cudaMemcpy(l.devarrays, a->devarrays, sizeof(T*) * std::size_t(n),
                        cudaMemcpyHostToDevice) == cudaSuccess;
    }
    ok = ok && cudaMalloc(&a->devrecord, sizeof(curarray<T>)) == cudaSuccess &&
         cudaMemcpy(a->devrecord, &l, sizeof(l), cudaMemcpyHostToDevice) == cudaSuccess;
    if (ok) return tovcu_success;

    for (int i = 0; i < n; ++i) {
        if (a->devarrays[i] != nullptr) cudaFree(a->devarrays[i]);
        a->devarrays[i] = nullptr;
    }
    cudaFree(l.devarrays);
    cudaFree(l.counts);
    cudaFree(a->devrecord);
    a->devrecord = nullptr;
    a->device = -1;
    cuda_errortrap("curarray_device_send cuda error:");
    return tovcu_failure;
}

// Makes the device side agree with the host side. Sub-arrays whose count and device address
// still agree are only recopied; the others get fresh device storage. An array that is not
// mirrored, or whose `length` differs from its device side's, gets its device side rebuilt
// (curarray_device_send). A sub-array whose device storage cannot be allocated is left with
// none and a device count of 0, so kernels never see a count without storage; the call then
// returns tovcu_failure and the next push tries again.
template <typename T>
int curarray_push(curarray<T>* a)
{
    if (a == nullptr) return tovcu_meh;
    if (a->devrecord == nullptr) return curarray_device_send(a);
    const int n = a->length;
    curarray_deviceguard guard(a->device);
    curarray_devimage<T> l{};
    if (cudaMemcpy(&l, a->devrecord, sizeof(l), cudaMemcpyDeviceToHost) != cudaSuccess) {
        cuda_errortrap("curarray_push cuda error:");
        return tovcu_failure;
    }
    // Rebuilt on the array's own device: the guard has made it current.
    if (l.length != n) return curarray_device_send(a);
    if (n == 0) return tovcu_success;

    T** p = new (std::nothrow) T*[n];
    int* c = new (std::nothrow) int[n];
    int status = tovcu_success;
    if (p == nullptr || c == nullptr ||
        cudaMemcpy(p, l.devarrays, sizeof(T*) * std::size_t(n), cudaMemcpyDeviceToHost) !=
            cudaSuccess ||
        cudaMemcpy(c, l.counts, sizeof(int) * std::size_t(n), cudaMemcpyDeviceToHost) !=
            cudaSuccess) {
        status = tovcu_failure;
    } else {
        for (int i = 0; i < n; ++i) {
            if (a->counts[i] != c[i] || a->devarrays[i] != p[i]) {
                if (p[i] != nullptr) cudaFree(p[i]);
                p[i] = nullptr;
                a->devarrays[i] = nullptr;
                c[i] = 0;
                if (a->counts[i] > 0) {
                    if (cudaMalloc(&a->devarrays[i], sizeof(T) * std::size_t(a->counts[i])) ==
                        cudaSuccess) {
                        p[i] = a->devarrays[i];
                        c[i] = a->counts[i];
                    } else {
                        a->devarrays[i] = nullptr;
                        status = tovcu_failure;
                    }
                }
            }
            if (c[i] > 0 && a->hostarrays[i] != nullptr &&
                cudaMemcpy(a->devarrays[i], a->hostarrays[i], sizeof(T) * std::size_t(c[i]),
                           cudaMemcpyHostToDevice) != cudaSuccess) {
                status = tovcu_failure;
            }
        }
        l.device = a->device;
        l.devrecord = nullptr;
        l.length = n;
        l.hostarrays = nullptr;
        // The device counts are what the device holds (c), which differs from the host counts
        // only where an allocation failed.
        if (cudaMemcpy(l.counts, c, sizeof(int) * std::size_t(n), cudaMemcpyHostToDevice) !=
                cudaSuccess ||
            cudaMemcpy(l.devarrays, a->devarrays, sizeof(T*) * std::size_t(n),
                       cudaMemcpyHostToDevice) != cudaSuccess ||
            cudaMemcpy(a->devrecord, &l, sizeof(l), cudaMemcpyHostToDevice) != cudaSuccess) {
            status = tovcu_failure;
        }
    }
    cuda_errortrap("curarray_push cuda error:");
    delete[] p;
    delete[] c;
    return status;
}

// Makes the host side agree with the device side: host sub-arrays take the device counts and
// elements. An array that is not mirrored, or whose `length` differs from its device side's,
// is left untouched and tovcu_failure returned. A sub-array whose new host storage cannot be
// allocated keeps its old count and storage (the call returns tovcu_failure).
template <typename T>
int curarray_pull(curarray<T>* a)
{
    if (a == nullptr) return tovcu_meh;
    if (a->devrecord == nullptr) return tovcu_failure;
    curarray_deviceguard guard(a->device);
    cuda_errortrap("dbg1");
    const int n = a->length;
    curarray_devimage<T> l{};
    bool ok = cudaMemcpy(&l, a->devrecord, sizeof(l), cudaMemcpyDeviceToHost) == cudaSuccess &&
              l.length == n;
    T** p = ok && n > 0 ? new (std::nothrow) T*[n] : nullptr;
    int* c = ok && n > 0 ? new (std::nothrow) int[n] : nullptr;
    cuda_errortrap("dbg2");
    if (!ok || (n > 0 && (p == nullptr || c == nullptr))) {
        delete[] p;
        delete[] c;
        return tovcu_failure;
    }
    if (n > 0) {
        ok = cudaMemcpy(p, l.devarrays, sizeof(T*) * std::size_t(n), cudaMemcpyDeviceToHost) ==
                 cudaSuccess &&
             cudaMemcpy(c, l.counts, sizeof(int) * std::size_t(n), cudaMemcpyDeviceToHost) ==
                 cudaSuccess;
    }
    cuda_errortrap("dbg3");
    int status = tovcu_success;
    if (!ok) status = tovcu_failure;
    for (int i = 0; ok && i < n; ++i) {
        a->devarrays[i] = p[i];
        if (a->counts[i] != c[i]) {
            if (c[i] <= 0) {
                delete[] a->hostarrays[i];
                a->hostarrays[i] = nullptr;
                a->counts[i] = 0;
            } else {
                T* fresh = new (std::nothrow) T[c[i]];
                if (fresh == nullptr) {
                    status = tovcu_failure;
                    continue;
                }
                delete[] a->hostarrays[i];
                a->hostarrays[i] = fresh;
                a->counts[i] = c[i];
            }
        }
        if (a->hostarrays[i] != nullptr && a->devarrays[i] != nullptr && a->counts[i] > 0) {
            if (cudaMemcpy(a->hostarrays[i], a->devarrays[i], sizeof(T) * std::size_t(a->counts[i]),
                           cudaMemcpyDeviceToHost) != cudaSuccess) {
                status = tovcu_failure;
            }
            char label[50];
            std::snprintf(label, sizeof(label), "%d dbg %d", i, a->counts[i]);
            cuda_errortrap(label);
        }
    }
    delete[] p;
    delete[] c;
    return status;
}

// Changes the element count of host sub-array i to n, keeping the first min(old count, n)
// elements and zero-filling the rest; n == 0 releases its storage. A negative n or an index
// outside [0, length) is rejected, and a failed allocation leaves the sub-array as it was:
// both return tovcu_failure. The device side follows at the next curarray_push.
template <typename T>
int curarray_resize_subarray(curarray<T>* a, int i, int n)
{
    if (a == nullptr || i < 0 || i >= a->length || n < 0) return tovcu_failure;
    if (n == a->counts[i]) return tovcu_success;
    if (n == 0) {
        delete[] a->hostarrays[i];
        a->hostarrays[i] = nullptr;
        a->counts[i] = 0;
        return tovcu_success;
    }
    T* fresh = new (std::nothrow) T[n]();
    if (fresh == nullptr) return tovcu_failure;
    int old = a->hostarrays[i] != nullptr && a->counts[i] > 0 ? a->counts[i] : 0;
    int keep = old < n ? old : n;
    for (int k = 0; k < keep; ++k) fresh[k] = a->hostarrays[i][k];
    delete[] a->hostarrays[i];
    a->hostarrays[i] = fresh;
    a->counts[i] = n;
    return tovcu_success;
}

// Sets the number of sub-arrays to n: the first min(length, n) keep their contents, the others
// are released, new ones are empty (count 0, no storage). On a mirrored array the device side
// is released first, as its tables are sized for the old number; the next curarray_push
// rebuilds it. A negative n or a failed allocation leaves the array as it was and returns
// tovcu_failure.
template <typename T>
int curarray_resize(curarray<T>* a, int n)
{
    if (a == nullptr || n < 0) return tovcu_failure;
    if (n == a->length) return tovcu_success;
    int* counts = nullptr;
    T** hostarrays = nullptr;
    T** devarrays = nullptr;
    if (n > 0) {
        counts = new (std::nothrow) int[n]();
        hostarrays = new (std::nothrow) T*[n]();
        devarrays = new (std::nothrow) T*[n]();
        if (counts == nullptr || hostarrays == nullptr || devarrays == nullptr) {
            delete[] counts;
            delete[] hostarrays;
            delete[] devarrays;
            return tovcu_failure;
        }
    }
    curarray_device_delete(a);
    for (int i = 0; i < a->length; ++i) {
        if (i < n) {
            counts[i] = a->counts[i];
            hostarrays[i] = a->hostarrays[i];
        } else {
            delete[] a->hostarrays[i];
        }
    }
    delete[] a->counts;
    delete[] a->hostarrays;
    delete[] a->devarrays;
    a->counts = counts;
    a->hostarrays = hostarrays;
    a->devarrays = devarrays;
    a->length = n;
    return tovcu_success;
}

template <typename T>
__host__ __device__ curarray<T>::~curarray()
{
#if !TOVCU_DEVICE_CODE
    curarray_device_delete(this);
    device = -1;
    for (int i = 0; hostarrays != nullptr && i < length; ++i) delete[] hostarrays[i];
    delete[] counts;
    delete[] hostarrays;
    delete[] devarrays;
    counts = nullptr;
    hostarrays = nullptr;
    devarrays = nullptr;
    length = 0;
#endif
}

}  // namespace tovcuda

#endif

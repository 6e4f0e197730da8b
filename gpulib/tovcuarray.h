#ifndef TOVCUARRAY_H
#define TOVCUARRAY_H

#include <cstdio>
#include <new>

#include "gpulib/tovcu_portability.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {

// A counted array of T that can send a copy of itself to the device.
//
// The record is two fields, the same on host and device: a kernel that receives the device
// address of a copy (the "handle") reads length and data directly. On the host the array owns
// data (new[]/delete[]); a cuarray living in device code releases data with the device heap's
// free. data is null whenever length is 0.
//
// A device copy belongs to whoever holds its handle: it lives until _device_free or the next
// _device_send_overwrite on that handle, and is not tied to this array's lifetime.
template <typename T>
class cuarray {
public:
    int length;
    T* data;

    __host__ __device__ cuarray() : length(0), data(nullptr) {}

    __host__ __device__ ~cuarray()
    {
#if TOVCU_DEVICE_CODE
        if (data != nullptr) free(data);
#else
        delete[] data;
#endif
        data = nullptr;
        length = 0;
    }

    // Deep copy. If the storage cannot be allocated the failure is printed and the target is
    // left as it was (empty, for a new copy).
    cuarray(const cuarray& other) : length(0), data(nullptr) { copy_from(other); }

    cuarray& operator=(const cuarray& other)
    {
        if (this != &other) copy_from(other);
        return *this;
    }

    __host__ __device__ T& operator[](int i) { return data[i]; }
    __host__ __device__ const T& operator[](int i) const { return data[i]; }

    // Changes the element count to n, keeping the first min(length, n) elements; elements past
    // the old length are value-initialised (0 for numbers). n == 0 empties the array and
    // releases its storage. Returns tovcu_success; a negative n or a failed allocation prints
    // a line, leaves the array as it was and returns tovcu_failure.
    int resize(int n)
    {
        if (n == length) return tovcu_success;
        if (n < 0) {
            std::printf("cuarray::resize error: negative length %d\n", n);
            return tovcu_failure;
        }
        if (n == 0) {
            delete[] data;
            data = nullptr;
            length = 0;
            return tovcu_success;
        }
        T* fresh = new (std::nothrow) T[n]();
        if (fresh == nullptr) {
            std::printf("cuarray::resize error: cannot allocate %d elements\n", n);
            return tovcu_failure;
        }
        int keep = (data != nullptr && length > 0) ? (length < n ? length : n) : 0;
        for (int i = 0; i < keep; ++i) fresh[i] = data[i];
        delete[] data;
        data = fresh;
        length = n;
        return tovcu_success;
    }

    // Releases the device copy *handle (its elements, then its record) and sets *handle null.
    // A null *handle is left alone.
    void _device_free(cuarray<T>** handle) const
    {
        static_assert(sizeof(record) == sizeof(cuarray<T>), "record must match cuarray");
        if (handle == nullptr || *handle == nullptr) return;
        record rec;
        if (cudaMemcpy(&rec, *handle, sizeof(record), cudaMemcpyDeviceToHost) == cudaSuccess &&
            rec.data != nullptr) {
            cudaFree(rec.data);
        }
        cudaFree(*handle);
        *handle = nullptr;
    }

    // Releases any device copy in *handle, then builds a fresh one of this array and stores
    // its device address in *handle. Returns tovcu_success, or
    //   -1 the device record could not be allocated,
    //   -2 the device elements could not be allocated,
    //   -3 the elements could not be copied to the device,
    //   -4 the device record of an empty copy could not be allocated;
    // on every failure nothing stays allocated and *handle is null.
    int _device_send_overwrite(cuarray<T>** handle) const
    {
        _device_free(handle);
        if (length >= 0 && data != nullptr) {
            if (cudaMalloc(handle, sizeof(cuarray<T>)) != cudaSuccess) {
                *handle = nullptr;
                return -1;
            }
            record rec{length, nullptr};
            if (cudaMalloc(&rec.data, sizeof(T) * std::size_t(length)) != cudaSuccess) {
                cudaFree(*handle);
                *handle = nullptr;
                return -2;
            }
            if (cudaMemcpy(*handle, &rec, sizeof(record), cudaMemcpyHostToDevice) != cudaSuccess ||
                cudaMemcpy(rec.data, data, sizeof(T) * std::size_t(length),
                           cudaMemcpyHostToDevice) != cudaSuccess) {
                cudaFree(rec.data);
                cudaFree(*handle);
                *handle = nullptr;
                return -3;
            }
            return tovcu_success;
        }
        if (cudaMalloc(handle, sizeof(cuarray<T>)) != cudaSuccess) {
            *handle = nullptr;
            return -4;
        }
        record empty{0, nullptr};
        if (cudaMemcpy(*handle, &empty, sizeof(record), cudaMemcpyHostToDevice) != cudaSuccess) {
            cudaFree(*handle);
            *handle = nullptr;
            return -4;
        }
        return tovcu_success;
    }

private:
    // The host-side image of a device record: the same two fields, with no ownership, so a
    // temporary holding device addresses never releases them.
    struct record {
        int length;
        T* data;
    };
    // On a failed allocation the failure is printed and this array is left as it was.
    void copy_from(const cuarray& other)
    {
        T* fresh = nullptr;
        if (other.length > 0 && other.data != nullptr) {
            fresh = new (std::nothrow) T[other.length];
            if (fresh == nullptr) {
                std::printf("cuarray copy error: cannot allocate %d elements\n", other.length);
                return;
            }
            for (int i = 0; i < other.length; ++i) fresh[i] = other.data[i];
        }
        delete[] data;
        data = fresh;
        length = fresh != nullptr ? other.length : 0;
    }
};

}  // namespace tovcuda

#endif

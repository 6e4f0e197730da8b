#ifndef TOV_TOVARRAY_H
#define TOV_TOVARRAY_H

// Growable array with an exact capacity and a growth factor, and the buffer templates that
// spread large element ranges over freshly started worker threads.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <thread>
#include <utility>

#include "textlib/tovstring4_portability.h"

namespace tov {

constexpr int tovarray_success = 1;
constexpr int tovarray_failure = -1;

// Element counts of tovmathutil25_threadpsz or more are split over worker threads; one
// operation starts at most tovmathutil25_maxthreads workers.
constexpr long tovmathutil25_threadpsz = 5000;
constexpr int tovmathutil25_maxthreads = 50;

// The range [k0, k1) of N elements that worker threadnum of nthreads covers. The last worker
// takes the remainder; a share that starts at or past N is empty (k0 == k1).
inline void _tov_threadshare(int threadnum, int nthreads, long N, long minchunk, long* k0, long* k1)
{
    long chunk = (nthreads < 1) ? N : N / nthreads;
    if (chunk < minchunk) chunk = minchunk;
    long a = static_cast<long>(threadnum) * chunk;
    long b = (threadnum == nthreads - 1) ? N : a + chunk;
    if (a > N) a = N;
    if (b > N) b = N;
    if (b < a) b = a;
    *k0 = a;
    *k1 = b;
}

// Test control: the thread starts of threaded_execute after the next n fail as a thread the
// system refuses would (n = 0: the very next one); negative turns it off.
void threaded_execute_fail_after(long n);
// True when the next thread start is to fail (and counts it).
bool _tov_thread_start_refused();

// Runs fn(t, nthreads, args...) for every share of a range of N elements. From
// tovmathutil25_threadpsz elements on, each share runs on its own new thread (one per hardware
// thread, at most tovmathutil25_maxthreads) and all are joined before returning; below that,
// fn(0, 1, args...) runs on the calling thread. Returns 1, or -1 when a thread could not be
// allocated or started (a process or memory limit): that share is then run on the calling
// thread, so the work is always complete and the -1 only tells the caller that it ran with
// fewer threads. No exception leaves it.
template <typename F, typename... Args>
int threaded_execute(F fn, long N, Args... args)
{
    int result = tovarray_success;
    if (N >= tovmathutil25_threadpsz) {
        int nthreads = static_cast<int>(std::thread::hardware_concurrency());
        if (nthreads < 1) nthreads = 1;
        if (nthreads > tovmathutil25_maxthreads) nthreads = tovmathutil25_maxthreads;

        std::thread* threads[tovmathutil25_maxthreads] = {};
        for (int t = 0; t < nthreads; ++t) {
            if (_tov_thread_start_refused()) continue;
            try {
                threads[t] = new (std::nothrow) std::thread(fn, t, nthreads, args...);
            } catch (...) {  // std::system_error: the system started no thread
                threads[t] = nullptr;
            }
        }
        // Shares whose thread could not be allocated run here while the others work; the
        // shares are disjoint, so this is safe.
        for (int t = 0; t < nthreads; ++t) {
            if (threads[t] == nullptr) {
                result = tovarray_failure;
                fn(t, nthreads, args...);
            }
        }
        for (int t = 0; t < nthreads; ++t) {
            if (threads[t] != nullptr) {
                threads[t]->join();
                delete threads[t];
                threads[t] = nullptr;
            }
        }
    } else {
        fn(0, 1, args...);
    }
    return result;
}

// Worker of buffer_set: assigns value to its share of buf[i0 .. i1 - 1].
template <typename T>
void buffer_set_tf(int threadnum, int nthreads, T* buf, long i0, long i1, T value)
{
    long k0 = 0, k1 = 0;
    _tov_threadshare(threadnum, nthreads, i1 - i0, 1, &k0, &k1);
    for (long k = k0; k < k1; ++k) buf[i0 + k] = value;
}

// Assigns value to buf[i0 .. i1 - 1]; i0 and i1 are clamped below at 0 and an i1 below i0
// gives the empty range. buf must hold at least i1 elements. Returns 1, or -1 from
// threaded_execute (the range is still fully set).
template <typename T>
int buffer_set(T* buf, long i0, long i1, T value)
{
    if (i0 < 0) i0 = 0;
    if (i1 < 0) i1 = 0;
    if (i1 < i0) i1 = i0;
    long N = i1 - i0;
    if (N >= tovmathutil25_threadpsz) {
        return threaded_execute(buffer_set_tf<T>, N, buf, i0, i1, value);
    }
    for (long k = i0; k < i1; ++k) buf[k] = value;
    return tovarray_success;
}

// Worker of buffer_cast_copy: for its share of k, dst[dstoffset + k] = T1(src[srcoffset + k]).
template <typename T1, typename T2>
void buffer_cast_copy_tf(int threadnum, int nthreads, T1* dst, const T2* src, long dstoffset,
                         long srcoffset, long N)
{
    long k0 = 0, k1 = 0;
    _tov_threadshare(threadnum, nthreads, N, 0, &k0, &k1);
    for (long k = k0; k < k1; ++k) {
        T1 tmp(src[srcoffset + k]);
        dst[dstoffset + k] = std::move(tmp);
    }
}

// dst[dstoffset + k] becomes a T1 made from src[srcoffset + k] for k in 0 .. N - 1, spread
// over worker threads from tovmathutil25_threadpsz elements on. The ranges must not overlap.
// Returns 1, or -1 from threaded_execute (the copy is still complete).
template <typename T1, typename T2>
int buffer_cast_copy(T1* dst, const T2* src, long dstoffset, long srcoffset, long N)
{
    if (N <= 0) return tovarray_success;
    return threaded_execute(buffer_cast_copy_tf<T1, T2>, N, dst, src, dstoffset, srcoffset, N);
}

template <typename T1, typename T2>
int buffer_cast_copy(T1* dst, const T2* src, long N)
{
    return buffer_cast_copy(dst, src, 0L, 0L, N);
}

// dst[k] = T1(src[k]) for k in 0 .. N - 1; the source is only read ("move" is the assignment
// into dst). Parallel from tovmathutil25_threadpsz elements on. Returns 1 or -1 as
// buffer_cast_copy.
template <typename T1, typename T2>
int buffer_cast_move(T1* dst, const T2* src, long N)
{
    if (N >= tovmathutil25_threadpsz) return buffer_cast_copy(dst, src, 0L, 0L, N);
    for (long k = 0; k < N; ++k) {
        T1 tmp(src[k]);
        dst[k] = std::move(tmp);
    }
    return tovarray_success;
}

template <typename T>
class tovarray {
public:
    int64_t length = 0;
    int64_t capacity = 0;
    double growth = 1.5;
    T* data = nullptr;

    tovarray() = default;

    ~tovarray()
    {
        delete[] data;
        data = nullptr;
        length = 0;
        capacity = 0;
    }

    // The copy gets the default growth factor; after a failed allocation it is empty.
    tovarray(const tovarray& o)
    {
        if (reserve(max<long>(static_cast<long>(o.length), 0L)) == tovarray_success) {
            length = o.length;
            buffer_cast_copy(data, o.data, static_cast<long>(length));
        }
    }

    tovarray(tovarray&& o) noexcept
        : length(o.length), capacity(o.capacity), growth(o.growth), data(o.data)
    {
        o.length = 0;
        o.capacity = 0;
        o.growth = 0;
        o.data = nullptr;
    }

    // Keeps its own growth factor; after a failed allocation the array is unchanged.
    tovarray& operator=(const tovarray& o)
    {
        if (&o == this) return *this;
        if (reserve(max<long>(static_cast<long>(o.length), 0L)) == tovarray_success) {
            length = o.length;
            buffer_cast_copy(data, o.data, static_cast<long>(length));
        }
        return *this;
    }

    // Takes all of o; o is left with every field zero (growth 0: it sizes exactly).
    tovarray& operator=(tovarray&& o) noexcept
    {
        if (&o == this) return *this;
        delete[] data;
        length = o.length;
        capacity = o.capacity;
        growth = o.growth;
        data = o.data;
        o.length = 0;
        o.capacity = 0;
        o.growth = 0;
        o.data = nullptr;
        return *this;
    }

    // Makes the capacity exactly n (n < 1 releases everything). Old elements up to the
    // smaller of the old capacity and n are kept; the length is cut to n. Returns 1, or -1
    // with the array unchanged when the allocation fails.
    int reserve(long n)
    {
        if (n < 1) {
            delete[] data;
            data = nullptr;
            length = 0;
            capacity = 0;
            return tovarray_success;
        }
        if (n == capacity) return tovarray_success;
        if (static_cast<unsigned long>(n) > PTRDIFF_MAX / sizeof(T)) return tovarray_failure;
        T* fresh = new (std::nothrow) T[static_cast<size_t>(n)];
        if (fresh == nullptr) return tovarray_failure;
        buffer_set(fresh, 0L, n, T());
        if (data != nullptr) {
            buffer_cast_move(fresh, data, min<long>(static_cast<long>(capacity), n));
            delete[] data;
        }
        data = fresh;
        if (length > n) length = n;
        capacity = n;
        return tovarray_success;
    }

    // Sets the length to n (below 0 counts as 0) with the capacity exactly n.
    int resize(long n)
    {
        if (n < 0) n = 0;
        if (reserve(n) != tovarray_success) return tovarray_failure;
        length = n;
        return tovarray_success;
    }

    // Sets the length to n with the growth policy: grows to n * growth, keeps the storage
    // while n stays at or above capacity / growth, shrinks to n below that.
    int resize_insert(long n)
    {
        if (n <= 0) {
            reserve(0);
            length = 0;
            return tovarray_success;
        }
        double g = growth;
        long target = n;
        if (!(g > 1.0)) {
            target = n;
        } else if (n > capacity) {
            double grown = static_cast<double>(n) * g;
            // A product past the range of long cannot be allocated anyway; reserve(n) will
            // then report the failure.
            long gl = (grown < 9.0e18) ? static_cast<long>(grown) : n;
            target = max<long>(n, gl);
        } else {
            long keep = static_cast<long>(static_cast<double>(capacity) * (1.0 / g));
            if (n >= keep) {
                length = n;
                return tovarray_success;
            }
            target = n;
        }
        if (reserve(target) != tovarray_success) return tovarray_failure;
        length = n;
        return tovarray_success;
    }

    // Inserts v before pos; a pos past the end leaves blank elements in between. v may be an
    // element of this array. Returns 1, or -1 for a negative pos or a failed allocation.
    int insert(long pos, const T& v)
    {
        if (pos < 0) return tovarray_failure;
        std::less<const T*> before;
        if (data != nullptr && !before(&v, data) && before(&v, data + capacity)) {
            // v lives in the storage that the growth may release: insert a copy.
            // The copy must outlive the reallocation, so it cannot be a reference.
            T copy(v);  // NOLINT(performance-unnecessary-copy-initialization)
            return insert(pos, copy);
        }
        if (pos <= length) {
            if (resize_insert(static_cast<long>(length) + 1) != tovarray_success) {
                return tovarray_failure;
            }
            for (long j = static_cast<long>(length) - 1; j > pos; --j) {
                data[j] = std::move(data[j - 1]);
            }
            // A successful resize_insert to 1 or more leaves data allocated.
            data[pos] = v;  // NOLINT(clang-analyzer-core.CallAndMessage)
        } else {
            long oldlength = static_cast<long>(length);
            if (resize_insert(pos + 1) != tovarray_success) return tovarray_failure;
            // Storage past the length may hold stale elements; the gap must read blank.
            for (long j = oldlength; j < pos; ++j) data[j] = T();
            data[pos] = v;
        }
        return tovarray_success;
    }

    int append(const T& v) { return insert(static_cast<long>(length), v); }
    int push_back(const T& v) { return insert(static_cast<long>(length), v); }

    int64_t size() const { return length; }

    // The index is not checked beyond a debug assert: it must lie in 0 .. length - 1.
    T& at(long i)
    {
        assert(i >= 0 && i < length);
        return data[i];
    }
    T& operator[](long i)
    {
        assert(i >= 0 && i < length);
        return data[i];
    }
    const T& operator[](long i) const
    {
        assert(i >= 0 && i < length);
        return data[i];
    }
};

}  // namespace tov

#endif

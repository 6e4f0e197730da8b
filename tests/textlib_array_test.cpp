/*
 * Checks tovarray's sizes, capacities and contents after each kind of change, and how the buffer
 * operations behind it divide work among threads. The threaded tests fill buffers of probe
 * elements, which record the thread that wrote them; runs_of condenses those records into run
 * lengths, and expected_shares gives the split to compare with. The failure tests arm a refusal,
 * make the calls, and disarm it before checking the results, so the checks themselves run under
 * normal conditions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "tests/textlib_allocfail.h"
#include "textlib/tovarray.h"
#include "textlib/tovstring4_class.h"

using tov::tovarray;
using tov::tovstring;

namespace {

// Copies size() elements and not the whole capacity, so leftovers in spare storage do not enter a
// comparison.
std::vector<int> values(const tovarray<int>& a)
{
    return std::vector<int>(a.data, a.data + a.size());
}

std::vector<std::string> pieces(const tovarray<tovstring>& a)
{
    std::vector<std::string> out;
    for (long i = 0; i < a.size(); ++i) out.push_back(a[i].cstring);
    return out;
}

// The worker count the buffer operations use on this machine.
int expected_workers()
{
    // hardware_concurrency may return 0 when the number is unknown; that counts as one worker.
    int n = static_cast<int>(std::thread::hardware_concurrency());
    return std::min(std::max(n, 1), tov::tovmathutil25_maxthreads);
}

// An element that remembers which thread made or assigned it.
struct probe {
    // A default-constructed id stands for no thread, so an element that nobody wrote differs from
    // those written by a worker or by the caller.
    std::thread::id by;
    int value = -1;
    probe() = default;
    // Takes an int so that a buffer of int can be cast into a buffer of probe; the conversion
    // itself records the thread.
    probe(const int& v) : by(std::this_thread::get_id()), value(v) {}
    probe(const probe&) = default;
    // Stamps the assigning thread instead of copying o.by; otherwise buffer_set would spread the
    // id of the thread that made the value.
    probe& operator=(const probe& o)
    {
        by = std::this_thread::get_id();
        value = o.value;
        return *this;
    }
    // Keeps the source's id: a temporary converted from int on a worker and then moved into place
    // still names that worker.
    probe& operator=(probe&&) = default;
};

// Lengths of the runs of consecutive elements done by one thread, with the threads' ids.
struct runs {
    std::vector<long> lengths;
    std::vector<std::thread::id> ids;
};

// Neighbouring shares done by the same thread merge into one run, so the lengths equal the shares
// only when adjacent shares ran on different threads.
runs runs_of(const probe* p, long n)
{
    runs r;
    for (long i = 0; i < n; ++i) {
        if (i == 0 || p[i].by != p[i - 1].by) {
            r.lengths.push_back(0);
            r.ids.push_back(p[i].by);
        }
        ++r.lengths.back();
    }
    return r;
}

// Shares of N elements over w workers: N / w each, the last one takes the remainder.
std::vector<long> expected_shares(long n, int w)
{
    std::vector<long> s(static_cast<size_t>(w), n / w);
    // For example, 10003 elements over 4 workers give 2500, 2500, 2500 and 2503.
    s.back() = n - (n / w) * (w - 1);
    return s;
}

}  // namespace

TEST(Tovarray, GrowthOfAppends)
{
    tovarray<int> a;
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.capacity, 0);
    EXPECT_EQ(a.growth, 1.5);
    std::vector<long> caps;
    for (int i = 0; i < 39; ++i) {
        ASSERT_EQ(a.push_back(i), tov::tovarray_success);
        if (caps.empty() || caps.back() != a.capacity) caps.push_back(a.capacity);
    }
    EXPECT_EQ(caps, (std::vector<long>{1, 3, 6, 10, 16, 25, 39}));
    std::vector<int> want(39);
    for (int i = 0; i < 39; ++i) want[i] = i;
    EXPECT_EQ(values(a), want);
}

// The steps run on one array, so each depends on the capacity left by the one before. From 24, a
// size of 16 is just on the limit (24 / 1.5) and keeps the storage, while 9 is below it and
// shrinks to exactly 9; from 99 the limit is 66, so 66 stays and 65 shrinks.
TEST(Tovarray, ResizeInsertPolicy)
{
    struct Step {
        long n;
        long capacity;
    };
    // From empty: growth to n * 1.5, kept while n >= capacity / 1.5, else exact.
    const Step steps[] = {{10, 15},   {10, 15},   {15, 15}, {16, 24}, {16, 24}, {9, 9},
                          {100, 150}, {100, 150}, {99, 99}, {66, 99}, {65, 65}};
    tovarray<int> a;
    for (const Step& s : steps) {
        ASSERT_EQ(a.resize_insert(s.n), tov::tovarray_success);
        EXPECT_EQ(a.size(), s.n);
        EXPECT_EQ(a.capacity, s.capacity) << "n = " << s.n;
    }
    EXPECT_EQ(a.resize_insert(0), tov::tovarray_success);
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.capacity, 0);
    EXPECT_EQ(a.data, nullptr);

    // A capacity of 100 keeps its storage for 66..100 and shrinks below.
    tovarray<int> b;
    b.resize(100);
    // 100 / 1.5 is 66.67, so keeping the storage at 66 requires the limit to be rounded down.
    EXPECT_EQ(b.resize_insert(66), 1);
    EXPECT_EQ(b.capacity, 100);
    EXPECT_EQ(b.resize_insert(65), 1);
    EXPECT_EQ(b.capacity, 65);

    // Growth factors of 1 or less, and NaN, size exactly.
    for (double g : {1.0, 0.5, 0.0, std::nan("")}) {
        tovarray<int> c;
        c.growth = g;
        c.resize_insert(10);
        EXPECT_EQ(c.capacity, 10) << g;
        // With a factor above 1 the limit lies below the capacity and gives some slack; here even
        // a small shrink must reallocate to the exact size.
        c.resize_insert(4);
        EXPECT_EQ(c.capacity, 4) << g;
    }
}

TEST(Tovarray, ResizeAndReserveAreExact)
{
    tovarray<int> a;
    a.resize(10);
    EXPECT_EQ(a.capacity, 10);
    a.resize(4);
    EXPECT_EQ(a.size(), 4);
    EXPECT_EQ(a.capacity, 4);
    // A negative size counts as 0 and releases the storage.
    EXPECT_EQ(a.resize(-5), tov::tovarray_success);
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.capacity, 0);
    EXPECT_EQ(a.data, nullptr);

    tovarray<int> b;
    for (int i = 0; i < 5; ++i) b.append(i * 10);
    // Reserving less than the size drops the elements past the new capacity, here 20, 30 and 40.
    // Reserving more afterwards leaves the size at 2.
    EXPECT_EQ(b.reserve(2), tov::tovarray_success);
    EXPECT_EQ(values(b), (std::vector<int>{0, 10}));
    EXPECT_EQ(b.capacity, 2);
    EXPECT_EQ(b.reserve(8), tov::tovarray_success);
    EXPECT_EQ(values(b), (std::vector<int>{0, 10}));
    EXPECT_EQ(b.capacity, 8);
    for (long i = 2; i < 8; ++i) EXPECT_EQ(b.data[i], 0) << i;  // new storage is blank
}

TEST(Tovarray, Insert)
{
    tovarray<tovstring> a;
    // Inserting past the end of an empty array creates the elements in between as blanks, so index
    // 5 gives a size of 6.
    EXPECT_EQ(a.insert(5, tovstring("v")), tov::tovarray_success);
    ASSERT_EQ(a.size(), 6);
    EXPECT_EQ(pieces(a), (std::vector<std::string>{"", "", "", "", "", "v"}));

    tovarray<tovstring> b;
    b.append(tovstring("a"));
    b.append(tovstring("b"));
    // A negative index is refused and leaves the array as it was, unlike an index past the end.
    EXPECT_EQ(b.insert(-1, tovstring("x")), tov::tovarray_failure);
    EXPECT_EQ(pieces(b), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(b.insert(0, tovstring("v")), tov::tovarray_success);
    EXPECT_EQ(pieces(b), (std::vector<std::string>{"v", "a", "b"}));
    EXPECT_EQ(b.insert(2, tovstring("m")), tov::tovarray_success);
    EXPECT_EQ(pieces(b), (std::vector<std::string>{"v", "a", "m", "b"}));
    // An index equal to the size acts as an append.
    EXPECT_EQ(b.insert(4, tovstring("e")), tov::tovarray_success);
    EXPECT_EQ(pieces(b), (std::vector<std::string>{"v", "a", "m", "b", "e"}));
}

TEST(Tovarray, InsertPastEndLeavesBlankGapOverStaleStorage)
{
    tovarray<int> a;
    for (int i = 1; i <= 10; ++i) a.append(i);
    a.resize_insert(8);  // storage kept: elements 8 and 9 still hold 9 and 10
    ASSERT_EQ(a.capacity, 10);
    // The new size of 10 fits the capacity, so no fresh blank storage comes in; index 8 reads 0
    // only if the insert clears the old 9 there.
    a.insert(9, 77);
    EXPECT_EQ(values(a), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 0, 77}));
}

TEST(Tovarray, AppendOwnElement)
{
    // The growth releases the storage that the appended element lives in.
    tovarray<tovstring> a;
    a.append(tovstring("first"));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(a.push_back(a[0]), tov::tovarray_success);
    ASSERT_EQ(a.size(), 21);
    for (long i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], "first") << i;
    // The source is the last element, which itself shifts from index 20 to 21 during the insert,
    // so its value must not be read from the old place after the shift.
    a.insert(0, a[a.size() - 1]);
    EXPECT_EQ(a[0], "first");
}

TEST(Tovarray, CopyAndMove)
{
    tovarray<tovstring> a;
    a.append(tovstring("x"));
    a.append(tovstring("y"));
    a.growth = 3.0;

    tovarray<tovstring> copy(a);
    EXPECT_EQ(pieces(copy), pieces(a));
    // The copy starts with the default growth, not the 3.0 of its source; assignment below
    // likewise leaves the target's own 2.0 alone.
    EXPECT_EQ(copy.growth, 1.5);
    copy[0] = "changed";
    EXPECT_EQ(a[0], "x");  // deep copy

    tovarray<tovstring> assigned;
    assigned.growth = 2.0;
    assigned = a;
    EXPECT_EQ(pieces(assigned), pieces(a));
    EXPECT_EQ(assigned.growth, 2.0);
    // Self-assignment must not release the storage it is about to copy from.
    assigned = assigned;
    EXPECT_EQ(pieces(assigned), pieces(a));

    tovarray<tovstring> b;
    b = std::move(a);
    EXPECT_EQ(pieces(b), (std::vector<std::string>{"x", "y"}));
    // A move, unlike a copy, takes the growth factor along and leaves the source at 0. The source
    // stays usable, but sizes exactly from then on.
    EXPECT_EQ(b.growth, 3.0);
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.capacity, 0);
    EXPECT_EQ(a.growth, 0.0);
    EXPECT_EQ(a.data, nullptr);
    a.resize_insert(10);
    EXPECT_EQ(a.capacity, 10);  // growth 0 sizes exactly

    tovarray<tovstring> moved;
    moved = std::move(b);
    tovarray<tovstring> ofmoved(b);
    EXPECT_EQ(ofmoved.growth, 1.5);
    EXPECT_EQ(ofmoved.size(), 0);
}

// Thirty appends make the outer array grow several times, so the inner arrays must survive being
// transferred to new storage. The change to list[3] comes after the copy and must not show in it.
TEST(Tovarray, NestedArraysCopyDeeply)
{
    tovarray<tovarray<tovstring>> list;
    for (int i = 0; i < 30; ++i) {
        tovarray<tovstring> kv;
        kv.append(tovstring("key"));
        kv.append(tovstring(std::to_string(i).c_str()));
        list.append(kv);
    }
    tovarray<tovarray<tovstring>> copy(list);
    list[3][1] = "changed";
    ASSERT_EQ(copy.size(), 30);
    for (long i = 0; i < copy.size(); ++i) {
        ASSERT_EQ(copy[i].size(), 2);
        EXPECT_EQ(copy[i][0], "key");
        EXPECT_EQ(copy[i][1], std::to_string(i).c_str());
    }
}

TEST(TovarrayBuffers, BufferSetClamps)
{
    struct Case {
        long i0, i1;
        std::vector<int> want;
    };
    const Case cases[] = {
        {10, 5, {9, 9, 9, 9, 9}},
        {-3, 2, {1, 1, 9, 9, 9}},
        {1, 4, {9, 1, 1, 1, 9}},
        {-5, -1, {9, 9, 9, 9, 9}},
    };
    // The end index is exclusive. A negative start is raised to 0, so -3..2 writes elements 0 and
    // 1; a range that is reversed or wholly negative writes nothing and still reports success.
    for (const Case& c : cases) {
        std::vector<int> buf(5, 9);
        EXPECT_EQ(tov::buffer_set(buf.data(), c.i0, c.i1, 1), tov::tovarray_success);
        EXPECT_EQ(buf, c.want) << c.i0 << ".." << c.i1;
    }
}

TEST(TovarrayBuffers, ThreadedExecuteShares)
{
    for (long n : {4999L, 5000L, 10003L}) {
        std::mutex m;
        std::map<int, int> calls;  // threadnum -> nthreads
        std::vector<std::thread::id> ids;
        auto fn = [&](int t, int nthreads, long) {
            // The callback may run on several threads at once, so the map and the vector are
            // filled under the lock.
            std::lock_guard<std::mutex> lock(m);
            calls[t] = nthreads;
            ids.push_back(std::this_thread::get_id());
        };
        EXPECT_EQ(tov::threaded_execute(fn, n, n), tov::tovarray_success);
        int w = (n >= tov::tovmathutil25_threadpsz) ? expected_workers() : 1;
        ASSERT_EQ(static_cast<int>(calls.size()), w) << n;
        for (const auto& c : calls) EXPECT_EQ(c.second, w) << n;
        // Below the threshold the single call runs on the caller; from the threshold on no call
        // does, even if there is only one worker.
        bool oncaller = std::count(ids.begin(), ids.end(), std::this_thread::get_id()) > 0;
        EXPECT_EQ(oncaller, n < tov::tovmathutil25_threadpsz) << n;
    }
}

// Copies, moves and sets n elements and expects the same split from all three, with lengths taken
// from expected_shares and thread ids showing whether the caller did the work.
TEST(TovarrayBuffers, CopyAndMoveSplitOverWorkers)
{
    for (long n : {4999L, 5000L, 10003L}) {
        std::vector<int> src(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i) src[i] = static_cast<int>(i);
        bool threaded = n >= tov::tovmathutil25_threadpsz;
        std::vector<long> want = threaded ? expected_shares(n, expected_workers())
                                          : std::vector<long>{n};

        std::vector<probe> dst(static_cast<size_t>(n));
        EXPECT_EQ(tov::buffer_cast_copy(dst.data(), src.data(), n), tov::tovarray_success);
        runs r = runs_of(dst.data(), n);
        EXPECT_EQ(r.lengths, want) << "copy " << n;
        for (std::thread::id id : r.ids) EXPECT_EQ(id == std::this_thread::get_id(), !threaded);
        for (long i = 0; i < n; ++i) ASSERT_EQ(dst[i].value, i);

        std::vector<probe> moved(static_cast<size_t>(n));
        EXPECT_EQ(tov::buffer_cast_move(moved.data(), src.data(), n), tov::tovarray_success);
        r = runs_of(moved.data(), n);
        EXPECT_EQ(r.lengths, want) << "move " << n;
        for (std::thread::id id : r.ids) EXPECT_EQ(id == std::this_thread::get_id(), !threaded);
        for (long i = 0; i < n; ++i) ASSERT_EQ(moved[i].value, i);

        std::vector<probe> set(static_cast<size_t>(n) + 7);
        probe value(5);
        // The range starts at 7 and ends at n + 7, so the split must follow the number of elements
        // and not the end index. The first 7 elements must stay untouched.
        EXPECT_EQ(tov::buffer_set(set.data(), 7L, n + 7, value), tov::tovarray_success);
        r = runs_of(set.data() + 7, n);
        EXPECT_EQ(r.lengths, want) << "set " << n;
        for (long i = 0; i < 7; ++i) EXPECT_EQ(set[i].value, -1);
        for (long i = 7; i < n + 7; ++i) ASSERT_EQ(set[i].value, 5);
    }
}

TEST(TovarrayBuffers, CopyWithOffsets)
{
    std::vector<int> src(12000);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<int>(i);
    std::vector<long> dst(12000, -1);
    // The arguments are the target offset, the source offset and the count: dst[100] receives
    // src[50], and the last element written, dst[11099], receives src[11049].
    EXPECT_EQ(tov::buffer_cast_copy(dst.data(), src.data(), 100L, 50L, 11000L), 1);
    for (long i = 0; i < 12000; ++i) {
        long want = (i >= 100 && i < 11100) ? i - 50 : -1;
        ASSERT_EQ(dst[i], want) << i;
    }
}

// Copy construction, assignment and reserve each pass over 12000 strings that own their text;
// comparing by index reveals a share that was skipped, doubled or shifted.
TEST(TovarrayBuffers, LargeArrayCopiesKeepEveryElement)
{
    tovarray<tovstring> a;
    for (int i = 0; i < 12000; ++i) a.append(tovstring(std::to_string(i).c_str()));
    tovarray<tovstring> b(a);
    tovarray<tovstring> c;
    c = a;
    c.reserve(20000);
    ASSERT_EQ(b.size(), 12000);
    ASSERT_EQ(c.size(), 12000);
    for (long i = 0; i < 12000; ++i) {
        ASSERT_EQ(b[i], std::to_string(i).c_str());
        ASSERT_EQ(c[i], std::to_string(i).c_str());
    }
}

class TovarrayAllocFail : public ::testing::Test {
protected:
    // Its destructor turns failures off even when an ASSERT leaves the test early, so later tests
    // do not inherit them.
    textlibtest::allocfail_guard guard;
};

TEST_F(TovarrayAllocFail, MissingWorkerShareRunsOnCaller)
{
    // With one worker only one thread object is allocated, so the second allocation, the one meant
    // to fail, would not happen.
    if (expected_workers() < 2) GTEST_SKIP() << "one hardware thread";
    const long n = 10003;
    std::vector<int> src(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) src[i] = static_cast<int>(i);
    std::vector<probe> dst(static_cast<size_t>(n));

    // The second thread object cannot be allocated.
    textlibtest::fail_nothrow_allocations(1, 1, sizeof(std::thread));
    int status = tov::buffer_cast_copy(dst.data(), src.data(), n);
    textlibtest::allocations_succeed();
    EXPECT_EQ(textlibtest::failed_allocations(), 1);
    // The status reports the missing thread although all elements were copied.
    EXPECT_EQ(status, tov::tovarray_failure);
    for (long i = 0; i < n; ++i) ASSERT_EQ(dst[i].value, i) << i;
    runs r = runs_of(dst.data(), n);
    // Only share 1 falls to the caller. Its neighbours ran on other threads, so the runs still
    // match the shares one for one.
    EXPECT_EQ(r.lengths, expected_shares(n, expected_workers()));
    ASSERT_GE(r.ids.size(), 2u);
    EXPECT_EQ(r.ids[1], std::this_thread::get_id());
    EXPECT_NE(r.ids[0], std::this_thread::get_id());
}

TEST_F(TovarrayAllocFail, ReserveKeepsElementsWithoutWorkers)
{
    tovarray<int> a;
    a.resize(9000);
    // Values start at 1, so an element lost in the transfer would show as a blank 0.
    for (long i = 0; i < 9000; ++i) a[i] = static_cast<int>(i) + 1;
    textlibtest::fail_nothrow_allocations(0, -1, sizeof(std::thread));
    // Unlike buffer_cast_copy, reserve reports success here: its storage was obtained and the
    // caller did the work the workers could not.
    EXPECT_EQ(a.reserve(12000), tov::tovarray_success);
    tovarray<int> copy(a);
    textlibtest::allocations_succeed();
    // Proves that thread objects were requested, so the test did not pass without meeting a
    // failure.
    EXPECT_GT(textlibtest::failed_allocations(), 0);
    ASSERT_EQ(a.size(), 9000);
    ASSERT_EQ(copy.size(), 9000);
    for (long i = 0; i < 9000; ++i) {
        ASSERT_EQ(a[i], i + 1) << i;
        ASSERT_EQ(copy[i], i + 1) << i;
    }
    for (long i = 9000; i < 12000; ++i) ASSERT_EQ(a.data[i], 0) << i;
}

TEST_F(TovarrayAllocFail, FailedReserveLeavesArrayUnchanged)
{
    tovarray<int> a;
    for (int i = 0; i < 3; ++i) a.append(i);
    tovarray<int> assigned;
    assigned.append(7);
    // Size 0 matches any nothrow allocation. The array holds 3 elements at capacity 3, so even a
    // single append needs new storage.
    textlibtest::fail_nothrow_allocations(0, -1);
    EXPECT_EQ(a.push_back(3), tov::tovarray_failure);
    EXPECT_EQ(a.resize(50), tov::tovarray_failure);
    EXPECT_EQ(a.resize_insert(50), tov::tovarray_failure);
    EXPECT_EQ(a.insert(0, 9), tov::tovarray_failure);
    EXPECT_EQ(a.reserve(50), tov::tovarray_failure);
    // A constructor has no status to return, so a failed copy shows as an empty array; a failed
    // assignment keeps the target's old content.
    tovarray<int> copy(a);
    assigned = a;
    textlibtest::allocations_succeed();
    EXPECT_EQ(values(a), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(a.capacity, 3);
    EXPECT_EQ(copy.size(), 0);
    EXPECT_EQ(values(assigned), (std::vector<int>{7}));

    // A byte size that does not fit is a failed allocation, not a wrapped one.
    EXPECT_EQ(a.reserve(LONG_MAX), tov::tovarray_failure);
    EXPECT_EQ(a.reserve(LONG_MAX / 2), tov::tovarray_failure);
    EXPECT_EQ(values(a), (std::vector<int>{0, 1, 2}));
}

// Threads the system refuses to start (a process or memory limit) leave their shares to the
// calling thread: every element is still done, no exception leaves, the status says so.
TEST(TovarrayBuffers, RefusedThreadStartsRunOnTheCaller)
{
    const long n = 10003;
    for (long after : {0L, 1L, 3L}) {
        std::vector<int> src(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i) src[i] = static_cast<int>(i);
        std::vector<probe> dst(static_cast<size_t>(n));
        tov::threaded_execute_fail_after(after);
        const int status = tov::buffer_cast_copy(dst.data(), src.data(), n);
        tov::threaded_execute_fail_after(-1);
        EXPECT_EQ(status,
                  after < expected_workers() ? tov::tovarray_failure : tov::tovarray_success)
            << after;
        for (long i = 0; i < n; ++i) ASSERT_EQ(dst[i].value, i) << after << " " << i;
        // The started threads take the first shares; the caller runs all the rest in one go.
        const std::vector<long> shares = expected_shares(n, expected_workers());
        // With no more workers than permitted starts, no thread was refused and the caller has no
        // share to check.
        if (after >= long(shares.size())) continue;
        std::vector<long> want(shares.begin(), shares.begin() + after);
        // With 4 workers and one permitted start the runs are 2500 and 7503. With none permitted,
        // the caller does all 10003 in a single run.
        want.push_back(n - std::accumulate(want.begin(), want.end(), 0L));
        const runs r = runs_of(dst.data(), n);
        EXPECT_EQ(r.lengths, want) << after;
        EXPECT_EQ(r.ids.back(), std::this_thread::get_id()) << after;
    }
}

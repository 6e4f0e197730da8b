#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpulib/tovcu_cudafunctions.h"
#include "gpulib/tovcurarray.h"
#include "tests/gpulib_devicefixture.h"

namespace {

using tovcuda::curarray;
using tovcuda::tovcu_failure;
using tovcuda::tovcu_success;

// What a kernel sees of a device record: its length, then per sub-array its count and the sum
// of its elements (-1 for a count without storage). The record's own host-side fields must be
// null on the device: a non-null one shows as -7 in slot 0.
__global__ void view_kf(const curarray<int>* dev, int* out, int nsub)
{
    int t = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (t == 0) {
        out[0] = (dev->devrecord != nullptr || dev->hostarrays != nullptr) ? -7 : dev->length;
    }
    if (t >= nsub || t >= dev->length) return;
    int count = dev->counts[t];
    int sum = 0;
    if (count > 0 && dev->devarrays[t] == nullptr) {
        sum = -1;
    } else {
        for (int k = 0; k < count; ++k) sum += dev->devarrays[t][k];
    }
    out[1 + 2 * t] = count;
    out[2 + 2 * t] = sum;
}

// Doubles every element, one GPU thread per sub-array.
__global__ void double_kf(curarray<int>* dev)
{
    int t = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= dev->length) return;
    for (int k = 0; k < dev->counts[t]; ++k) dev->devarrays[t][k] *= 2;
}

struct view {
    int length;
    std::vector<int> counts;
    std::vector<int> sums;
};

// Runs view_kf on the array's device record for up to nsub sub-arrays.
view device_view(const curarray<int>& a, int nsub)
{
    std::vector<int> host(1 + 2 * nsub, -99);
    int* out = nullptr;
    EXPECT_EQ(cudaMalloc(&out, host.size() * sizeof(int)), cudaSuccess);
    cudaMemcpy(out, host.data(), host.size() * sizeof(int), cudaMemcpyHostToDevice);
    tovcu_launch(view_kf, 1, nsub + 1, a.devrecord, out, nsub);
    cudaDeviceSynchronize();
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cudaMemcpy(host.data(), out, host.size() * sizeof(int), cudaMemcpyDeviceToHost);
    cudaFree(out);
    view v{host[0], {}, {}};
    for (int i = 0; i < nsub && i < v.length; ++i) {
        v.counts.push_back(host[1 + 2 * i]);
        v.sums.push_back(host[2 + 2 * i]);
    }
    return v;
}

// Sub-array i gets the elements i*10 + 1, i*10 + 2, ...
void fill(curarray<int>* a, const std::vector<int>& counts)
{
    ASSERT_EQ(tovcuda::curarray_resize(a, int(counts.size())), tovcu_success);
    for (int i = 0; i < int(counts.size()); ++i) {
        ASSERT_EQ(tovcuda::curarray_resize_subarray(a, i, counts[i]), tovcu_success);
        for (int k = 0; k < counts[i]; ++k) a->hostarrays[i][k] = i * 10 + k + 1;
    }
}

int host_sum(const curarray<int>& a, int i)
{
    int s = 0;
    for (int k = 0; k < a.counts[i]; ++k) s += a.hostarrays[i][k];
    return s;
}

// The arrays of a test are its locals, so the base's leak check also checks that releasing a
// curarray releases its device side. No test may leave a device error pending.
class CurarrayDevice : public gpulibtest::devicememory {
protected:
    void TearDown() override
    {
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        devicememory::TearDown();
    }
};

TEST(CudaErrortrap, PrintsAndClearsPendingError)
{
    cudaGetLastError();
    testing::internal::CaptureStdout();
    EXPECT_EQ(tovcuda::cuda_errortrap("dbg1"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_NE(cudaSetDevice(1), cudaSuccess);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tovcuda::cuda_errortrap("dbg1"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("dbg1 :") + cudaGetErrorString(cudaErrorInvalidDevice) + "\n");
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(Curarray, NewArrayAndEmptySubarrays)
{
    curarray<int> a;
    EXPECT_EQ(a.device, -1);
    EXPECT_EQ(a.devrecord, nullptr);
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.counts, nullptr);
    EXPECT_EQ(a.hostarrays, nullptr);
    EXPECT_EQ(a.devarrays, nullptr);
    ASSERT_EQ(tovcuda::curarray_resize(&a, 4), tovcu_success);
    ASSERT_EQ(a.length, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.counts[i], 0);
        EXPECT_EQ(a.hostarrays[i], nullptr);
        EXPECT_EQ(a.devarrays[i], nullptr);
    }
    EXPECT_EQ(a.device, -1);
}

TEST(Curarray, ResizeKeepsFirstSubarrays)
{
    curarray<int> a;
    fill(&a, {2, 3, 1});
    ASSERT_EQ(tovcuda::curarray_resize(&a, 2), tovcu_success);
    ASSERT_EQ(a.length, 2);
    EXPECT_EQ(host_sum(a, 1), 11 + 12 + 13);
    ASSERT_EQ(tovcuda::curarray_resize(&a, 3), tovcu_success);
    EXPECT_EQ(a.counts[2], 0);
    EXPECT_EQ(a.hostarrays[2], nullptr);
    EXPECT_EQ(host_sum(a, 0), 1 + 2);
    int* before = a.counts;
    EXPECT_EQ(tovcuda::curarray_resize(&a, -1), tovcu_failure);
    EXPECT_EQ(a.length, 3);
    EXPECT_EQ(a.counts, before);
}

TEST(Curarray, ResizeSubarray)
{
    struct step {
        int n;
        std::vector<int> expect;
    };
    // Sub-array 1 of a three-array list walked through grow, shrink, same count, empty, regrow.
    const step steps[] = {
        {3, {0, 0, 0}}, {5, {1, 2, 3, 0, 0}}, {2, {1, 2}}, {2, {1, 2}}, {0, {}}, {2, {0, 0}},
    };
    curarray<int> a;
    ASSERT_EQ(tovcuda::curarray_resize(&a, 3), tovcu_success);
    for (const step& s : steps) {
        SCOPED_TRACE(s.n);
        int* before = a.hostarrays[1];
        bool same = s.n == a.counts[1];
        ASSERT_EQ(tovcuda::curarray_resize_subarray(&a, 1, s.n), tovcu_success);
        ASSERT_EQ(a.counts[1], s.n);
        if (same) EXPECT_EQ(a.hostarrays[1], before);
        if (s.n == 0) EXPECT_EQ(a.hostarrays[1], nullptr);
        for (int k = 0; k < s.n; ++k) EXPECT_EQ(a.hostarrays[1][k], s.expect[k]) << k;
        // Number the elements so the next step shows which ones it kept.
        for (int k = 0; k < s.n; ++k) a.hostarrays[1][k] = k + 1;
    }
    EXPECT_EQ(a.counts[0], 0);
    EXPECT_EQ(a.counts[2], 0);
}

TEST(Curarray, ResizeSubarrayRejectsBadArguments)
{
    struct badcase {
        int i, n;
    };
    const badcase cases[] = {{-1, 2}, {3, 2}, {100, 1}, {1, -1}, {1, -5}};
    curarray<int> a;
    fill(&a, {2, 3, 1});
    int* table = a.counts;
    int* storage = a.hostarrays[1];
    for (const badcase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.i << " " << c.n);
        EXPECT_EQ(tovcuda::curarray_resize_subarray(&a, c.i, c.n), tovcu_failure);
        EXPECT_EQ(a.counts, table);
        EXPECT_EQ(a.hostarrays[1], storage);
        EXPECT_EQ(a.counts[1], 3);
        EXPECT_EQ(host_sum(a, 1), 11 + 12 + 13);
    }
}

TEST_F(CurarrayDevice, SendMirrorsHostSide)
{
    curarray<int> a;
    fill(&a, {3, 0, 5, 1});
    ASSERT_EQ(tovcuda::curarray_device_send(&a), tovcu_success);
    EXPECT_EQ(a.device, 0);
    ASSERT_NE(a.devrecord, nullptr);
    EXPECT_EQ(a.devarrays[1], nullptr);
    EXPECT_EQ(live(), 6u);  // record, two tables, three non-empty sub-arrays
    view v = device_view(a, 4);
    EXPECT_EQ(v.length, 4);
    EXPECT_EQ(v.counts, (std::vector<int>{3, 0, 5, 1}));
    EXPECT_EQ(v.sums, (std::vector<int>{6, 0, 21 + 22 + 23 + 24 + 25, 31}));

    // A second send replaces the first device side.
    ASSERT_EQ(tovcuda::curarray_device_send(&a), tovcu_success);
    EXPECT_EQ(live(), 6u);
    EXPECT_EQ(tovcuda::curarray_device_delete(&a), tovcu_success);
    EXPECT_EQ(a.devrecord, nullptr);
    EXPECT_EQ(a.device, -1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.devarrays[i], nullptr);
    EXPECT_EQ(live(), 0u);
    EXPECT_EQ(a.counts[2], 5);  // the host side stays
}

TEST_F(CurarrayDevice, SendOfEmptyListMakesRecordOnly)
{
    curarray<int> a;
    ASSERT_EQ(tovcuda::curarray_device_send(&a), tovcu_success);
    EXPECT_EQ(live(), 1u);
    EXPECT_EQ(device_view(a, 0).length, 0);
    EXPECT_EQ(tovcuda::curarray_push(&a), tovcu_success);
    EXPECT_EQ(tovcuda::curarray_pull(&a), tovcu_success);
}

TEST_F(CurarrayDevice, PushReallocatesOnlyChangedSubarrays)
{
    curarray<int> a;
    fill(&a, {3, 2, 4});
    ASSERT_EQ(tovcuda::curarray_device_send(&a), tovcu_success);
    int* kept = a.devarrays[0];

    // New values, same counts: recopied in place, not one device allocation.
    a.hostarrays[0][0] = 100;
    a.hostarrays[2][3] = 200;
    tovcuda::cpudevice::fail_allocation_after(0);
    EXPECT_EQ(tovcuda::curarray_push(&a), tovcu_success);
    tovcuda::cpudevice::fail_allocation_after(-1);
    EXPECT_EQ(a.devarrays[0], kept);
    view v = device_view(a, 3);
    EXPECT_EQ(v.sums, (std::vector<int>{100 + 2 + 3, 11 + 12, 21 + 22 + 23 + 200}));

    // One count changed: exactly one device allocation.
    ASSERT_EQ(tovcuda::curarray_resize_subarray(&a, 1, 5), tovcu_success);
    a.hostarrays[1][4] = 7;
    tovcuda::cpudevice::fail_allocation_after(1);
    EXPECT_EQ(tovcuda::curarray_push(&a), tovcu_success);
    tovcuda::cpudevice::fail_allocation_after(-1);
    EXPECT_EQ(a.devarrays[0], kept);
    v = device_view(a, 3);
    EXPECT_EQ(v.counts, (std::vector<int>{3, 5, 4}));
    EXPECT_EQ(v.sums[1], 11 + 12 + 7);

    // A count taken to 0 releases the device storage.
    ASSERT_EQ(tovcuda::curarray_resize_subarray(&a, 2, 0), tovcu_success);
    std::size_t before = live();
    EXPECT_EQ(tovcuda::curarray_push(&a), tovcu_success);
    EXPECT_EQ(live(), before - 1);
    EXPECT_EQ(a.devarrays[2], nullptr);
    EXPECT_EQ(device_view(a, 3).counts[2], 0);
}

TEST_F(CurarrayDevice, PullBringsKernelResults)
{
    curarray<int> a;
    fill(&a, {3, 2, 4});
    ASSERT_EQ(tovcuda::curarray_device_send(&a), tovcu_success);
    tovcu_launch(double_kf, 1, 32, a.devrecord);
    cudaDeviceSynchronize();
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);

    // Host changes since the push are overwritten by what the device holds.
    ASSERT_EQ(tovcuda::curarray_resize_subarray(&a, 0, 1), tovcu_success);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tovcuda::curarray_pull(&a), tovcu_success);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(a.counts[0], 3);
    EXPECT_EQ(host_sum(a, 0), 2 * (1 + 2 + 3));
    EXPECT_EQ(host_sum(a, 1), 2 * (11 + 12));
    EXPECT_EQ(host_sum(a, 2), 2 * (21 + 22 + 23 + 24));
}

TEST_F(CurarrayDevice, PullOfEmptyDeviceSubarrayEmptiesHost)
{
    curarray<int> a;
    fill(&a, {3, 2});
    ASSERT_EQ(tovcuda::curarray_device_send(&a), tovcu_success);
    ASSERT_EQ(tovcuda::curarray_resize_subarray(&a, 1, 0), tovcu_success);
    ASSERT_EQ(tovcuda::curarray_push(&a), tovcu_success);  // device count 0
    ASSERT_EQ(tovcuda::curarray_resize_subarray(&a, 1, 4), tovcu_success);
    EXPECT_EQ(tovcuda::curarray_pull(&a), tovcu_success);
    EXPECT_EQ(a.counts[1], 0);
    EXPECT_EQ(a.hostarrays[1], nullptr);
    EXPECT_EQ(host_sum(a, 0), 6);
}

TEST_F(CurarrayDevice, HostOnlyArray)
{
    curarray<int> a;
    fill(&a, {2, 3});
    int* storage = a.hostarrays[1];

    // Pull has no device side to read: it fails and touches nothing, not even the runtime.
    testing::internal::CaptureStdout();
    EXPECT_EQ(tovcuda::curarray_pull(&a), tovcu_failure);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(a.hostarrays[1], storage);
    EXPECT_EQ(a.counts[1], 3);
    EXPECT_EQ(a.devrecord, nullptr);
    EXPECT_EQ(live(), 0u);
    EXPECT_EQ(tovcuda::curarray_device_delete(&a), tovcuda::tovcu_meh);

    // Push builds the device side.
    EXPECT_EQ(tovcuda::curarray_push(&a), tovcu_success);
    ASSERT_NE(a.devrecord, nullptr);
    EXPECT_EQ(device_view(a, 2).sums, (std::vector<int>{1 + 2, 11 + 12 + 13}));

    EXPECT_EQ(tovcuda::curarray_push(static_cast<curarray<int>*>(nullptr)), tovcuda::tovcu_meh);
    EXPECT_EQ(tovcuda::curarray_pull(static_cast<curarray<int>*>(nullptr)), tovcuda::tovcu_meh);
}

TEST_F(CurarrayDevice, ChangedListLengthRebuildsOnPushAndFailsPull)
{
    curarray<int> a;
    fill(&a, {2, 3});
    ASSERT_EQ(tovcuda::curarray_device_send(&a), tovcu_success);

    // Through curarray_resize: the old device side goes at once.
    ASSERT_EQ(tovcuda::curarray_resize(&a, 3), tovcu_success);
    EXPECT_EQ(a.devrecord, nullptr);
    EXPECT_EQ(live(), 0u);
    ASSERT_EQ(tovcuda::curarray_resize_subarray(&a, 2, 1), tovcu_success);
    a.hostarrays[2][0] = 9;
    EXPECT_EQ(tovcuda::curarray_pull(&a), tovcu_failure);
    EXPECT_EQ(a.counts[2], 1);
    EXPECT_EQ(tovcuda::curarray_push(&a), tovcu_success);
    view v = device_view(a, 3);
    EXPECT_EQ(v.length, 3);
    EXPECT_EQ(v.sums, (std::vector<int>{3, 36, 9}));

    // A caller that shortened `length` by hand: the device still lists three sub-arrays.
    a.length = 2;
    EXPECT_EQ(tovcuda::curarray_pull(&a), tovcu_failure);
    EXPECT_EQ(a.counts[1], 3);
    EXPECT_EQ(host_sum(a, 1), 36);
    EXPECT_EQ(tovcuda::curarray_push(&a), tovcu_success);
    EXPECT_EQ(device_view(a, 3).length, 2);
    EXPECT_EQ(live(), 5u);  // record, tables, two sub-arrays: the third's storage went
    a.length = 3;           // back to the tables' real size, so the release frees them all
}

// Every device allocation of a send, failed in turn: the send fails, leaves the array
// host-only with its host side intact and nothing allocated; a later send succeeds.
TEST_F(CurarrayDevice, FailedSendReleasesEverything)
{
    curarray<int> a;
    fill(&a, {3, 0, 5});
    const int allocations = 5;  // counts, two sub-arrays, addresses, record
    for (int k = 0; k < allocations; ++k) {
        SCOPED_TRACE(k);
        tovcuda::cpudevice::fail_allocation_after(k);
        testing::internal::CaptureStdout();
        EXPECT_EQ(tovcuda::curarray_device_send(&a), tovcu_failure);
        std::string out = testing::internal::GetCapturedStdout();
        tovcuda::cpudevice::fail_allocation_after(-1);
        EXPECT_EQ(out, "curarray_device_send cuda error: :out of memory\n");
        EXPECT_EQ(a.devrecord, nullptr);
        EXPECT_EQ(a.device, -1);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(a.devarrays[i], nullptr);
        EXPECT_EQ(live(), 0u);
        EXPECT_EQ(host_sum(a, 2), 21 + 22 + 23 + 24 + 25);
    }
    EXPECT_EQ(tovcuda::curarray_device_send(&a), tovcu_success);
    EXPECT_EQ(device_view(a, 3).sums, (std::vector<int>{6, 0, 115}));
}

TEST_F(CurarrayDevice, FailedPushAllocationLeavesSubarrayEmptyOnDevice)
{
    curarray<int> a;
    fill(&a, {3, 2});
    ASSERT_EQ(tovcuda::curarray_device_send(&a), tovcu_success);
    ASSERT_EQ(tovcuda::curarray_resize_subarray(&a, 1, 4), tovcu_success);
    a.hostarrays[1][3] = 50;

    tovcuda::cpudevice::fail_allocation_after(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tovcuda::curarray_push(&a), tovcu_failure);
    std::string out = testing::internal::GetCapturedStdout();
    tovcuda::cpudevice::fail_allocation_after(-1);
    EXPECT_EQ(out, "curarray_push cuda error: :out of memory\n");
    EXPECT_EQ(a.devarrays[1], nullptr);
    EXPECT_EQ(a.counts[1], 4);  // the host keeps its elements
    view v = device_view(a, 2);
    EXPECT_EQ(v.counts, (std::vector<int>{3, 0}));  // no count without storage
    EXPECT_EQ(v.sums[0], 6);

    EXPECT_EQ(tovcuda::curarray_push(&a), tovcu_success);
    v = device_view(a, 2);
    EXPECT_EQ(v.counts, (std::vector<int>{3, 4}));
    EXPECT_EQ(v.sums[1], 11 + 12 + 50);
}

}  // namespace

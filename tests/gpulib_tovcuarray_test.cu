#include <gtest/gtest.h>

#include <vector>

#include "gpulib/tovcuarray.h"
#include "tests/gpulib_devicefixture.h"

namespace {

using tovcuda::cuarray;

// Each thread writes 2 * data[t] + length of the device copy it receives into out[t], so a
// wrong length or wrong elements on the device both show.
__global__ void read_copy_kf(const cuarray<float>* dev, float* out, int n)
{
    int t = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (t < n) out[t] = 2.0f * dev->data[t] + float(dev->length);
}

__global__ void read_length_kf(const cuarray<float>* dev, int* out)
{
    if (blockIdx.x == 0 && threadIdx.x == 0)
        out[0] = dev->data == nullptr ? -dev->length : dev->length;
}

cuarray<float> make_array(int n)
{
    cuarray<float> a;
    a.resize(n);
    for (int i = 0; i < n; ++i) a[i] = float(i + 1);
    return a;
}

class CuarrayDevice : public gpulibtest::devicememory {};

TEST(Cuarray, DefaultIsEmpty)
{
    cuarray<int> a;
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.data, nullptr);
}

TEST(Cuarray, ResizeKeepsPrefixAndZeroFills)
{
    struct step {
        int n;
        std::vector<float> expect;
    };
    // One array walked through grow, shrink, same length, empty and regrow.
    const step steps[] = {
        {3, {0, 0, 0}}, {5, {1, 2, 3, 0, 0}}, {2, {1, 2}}, {2, {1, 2}}, {0, {}}, {4, {0, 0, 0, 0}},
    };
    cuarray<float> a;
    for (const step& s : steps) {
        SCOPED_TRACE(s.n);
        EXPECT_EQ(a.resize(s.n), tovcuda::tovcu_success);
        ASSERT_EQ(a.length, s.n);
        if (s.n == 0) EXPECT_EQ(a.data, nullptr);
        for (int i = 0; i < s.n; ++i) EXPECT_EQ(a[i], s.expect[i]) << i;
        // Number the elements so the next step shows which ones it kept.
        for (int i = 0; i < s.n; ++i) a[i] = float(i + 1);
    }
}

TEST(Cuarray, ResizeToSameLengthKeepsStorage)
{
    cuarray<int> a;
    a.resize(4);
    int* before = a.data;
    a.resize(4);
    EXPECT_EQ(a.data, before);
}

TEST(Cuarray, NegativeResizeIsRejected)
{
    cuarray<float> a = make_array(3);
    float* before = a.data;
    testing::internal::CaptureStdout();
    EXPECT_EQ(a.resize(-1), tovcuda::tovcu_failure);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("cuarray::resize"), std::string::npos) << out;
    EXPECT_EQ(a.length, 3);
    EXPECT_EQ(a.data, before);
    EXPECT_EQ(a[2], 3.0f);
}

TEST(Cuarray, CopiesAreDeep)
{
    cuarray<float> a = make_array(3);
    cuarray<float> b(a);
    cuarray<float> c;
    c = a;
    a[0] = 100.0f;
    ASSERT_EQ(b.length, 3);
    ASSERT_EQ(c.length, 3);
    EXPECT_NE(b.data, a.data);
    EXPECT_EQ(b[0], 1.0f);
    EXPECT_EQ(c[0], 1.0f);
    c = cuarray<float>();
    EXPECT_EQ(c.length, 0);
    EXPECT_EQ(c.data, nullptr);
}

TEST_F(CuarrayDevice, SentCopyIsReadByKernel)
{
    const int n = 3000;
    cuarray<float> a = make_array(n);
    cuarray<float>* handle = nullptr;
    ASSERT_EQ(a._device_send_overwrite(&handle), tovcuda::tovcu_success);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(live(), 2u);  // the record and the elements

    float* out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, n * sizeof(float)), cudaSuccess);
    tovcu_launch(read_copy_kf, (n + 255) / 256, 256, handle, out, n);
    cudaDeviceSynchronize();
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<float> host(n);
    ASSERT_EQ(cudaMemcpy(host.data(), out, n * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(host[i], 2.0f * float(i + 1) + float(n)) << i;
    cudaFree(out);

    // The device copy is independent of the host array.
    a[0] = -5.0f;
    cuarray<float> back;
    back.resize(n);
    float* devdata = nullptr;
    ASSERT_EQ(cudaMemcpy(&devdata, &handle->data, sizeof(devdata), cudaMemcpyDeviceToHost),
              cudaSuccess);
    ASSERT_EQ(cudaMemcpy(back.data, devdata, n * sizeof(float), cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(back[0], 1.0f);

    a._device_free(&handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(live(), 0u);
    a._device_free(&handle);  // a null handle is left alone
    EXPECT_EQ(handle, nullptr);
}

TEST_F(CuarrayDevice, EmptyArraySendsEmptyRecord)
{
    cuarray<float> a;
    cuarray<float>* handle = nullptr;
    ASSERT_EQ(a._device_send_overwrite(&handle), tovcuda::tovcu_success);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(live(), 1u);
    int* out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, sizeof(int)), cudaSuccess);
    int marker = 77;
    cudaMemcpy(out, &marker, sizeof(int), cudaMemcpyHostToDevice);
    tovcu_launch(read_length_kf, 1, 1, handle, out);
    cudaDeviceSynchronize();
    int got = 77;
    cudaMemcpy(&got, out, sizeof(int), cudaMemcpyDeviceToHost);
    EXPECT_EQ(got, 0);  // length 0 with null data
    cudaFree(out);
    a._device_free(&handle);
}

TEST_F(CuarrayDevice, SecondSendReleasesFirstCopy)
{
    cuarray<float> a = make_array(10);
    cuarray<float>* handle = nullptr;
    ASSERT_EQ(a._device_send_overwrite(&handle), tovcuda::tovcu_success);
    std::size_t bytes = tovcuda::cpudevice::memory_in_use();
    a.resize(4);
    ASSERT_EQ(a._device_send_overwrite(&handle), tovcuda::tovcu_success);
    EXPECT_EQ(live(), 2u);
    EXPECT_EQ(tovcuda::cpudevice::memory_in_use(), bytes - 6 * sizeof(float));
    int length = 0;
    cudaMemcpy(&length, &handle->length, sizeof(int), cudaMemcpyDeviceToHost);
    EXPECT_EQ(length, 4);
    a._device_free(&handle);
}

// Every allocation of a send, failed in turn: the documented code comes back and nothing is
// left allocated, including the copy the handle held before.
TEST_F(CuarrayDevice, FailedSendLeavesNothingAllocated)
{
    struct failcase {
        const char* what;
        int length;       // 0: an array that never allocated
        long fail_after;  // allocations that succeed before the failing one
        int expect;
    };
    const failcase cases[] = {
        {"record", 8, 0, -1},
        {"elements", 8, 1, -2},
        {"empty record", 0, 0, -4},
    };
    for (const failcase& c : cases) {
        SCOPED_TRACE(c.what);
        cuarray<float> a = make_array(c.length);
        cuarray<float>* handle = nullptr;
        ASSERT_EQ(a._device_send_overwrite(&handle), tovcuda::tovcu_success);
        tovcuda::cpudevice::fail_allocation_after(c.fail_after);
        EXPECT_EQ(a._device_send_overwrite(&handle), c.expect);
        tovcuda::cpudevice::fail_allocation_after(-1);
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(live(), 0u);
        cudaGetLastError();
    }
}

TEST_F(CuarrayDevice, FailedElementCopyReleasesEverything)
{
    // Elements that a host-to-device copy rejects: data pointing at device memory.
    float* devbuf = nullptr;
    ASSERT_EQ(cudaMalloc(&devbuf, 4 * sizeof(float)), cudaSuccess);
    cuarray<float> a;
    a.length = 4;
    a.data = devbuf;
    cuarray<float>* handle = nullptr;
    EXPECT_EQ(a._device_send_overwrite(&handle), -3);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(live(), 1u);  // only devbuf
    a.data = nullptr;
    a.length = 0;
    cudaFree(devbuf);
}

}  // namespace

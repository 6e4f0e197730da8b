#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gpulib/tovcuarray.h"
#include "gpulib/tovcuarray_dops.h"

namespace {

using tovcuda::cuarray;
using tovcuda::fwrite_ndarray;

template <typename T>
cuarray<T> make_array(const std::vector<T>& v)
{
    cuarray<T> a;
    a.resize(int(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) a[int(i)] = v[i];
    return a;
}

// An in-memory file whose bytes can be compared with the expected record.
class NdarrayFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        fp_ = std::tmpfile();
        ASSERT_NE(fp_, nullptr);
    }
    void TearDown() override
    {
        if (fp_ != nullptr) std::fclose(fp_);
    }
    std::vector<unsigned char> bytes()
    {
        std::fflush(fp_);
        long end = std::ftell(fp_);
        std::vector<unsigned char> out(std::size_t(end > 0 ? end : 0));
        std::rewind(fp_);
        EXPECT_EQ(std::fread(out.data(), 1, out.size(), fp_), out.size());
        std::fseek(fp_, 0, SEEK_END);
        return out;
    }
    std::FILE* fp_ = nullptr;
};

template <typename T>
void append(std::vector<unsigned char>* out, const T& v)
{
    const std::size_t at = out->size();
    out->resize(at + sizeof(T));
    std::memcpy(out->data() + at, &v, sizeof(T));
}

TEST_F(NdarrayFile, RecordLayout)
{
    struct Case {
        std::vector<int> shape;
        std::vector<float> elements;
        bool elements_written;
    };
    const Case cases[] = {
        {{2, 3}, {1, 2, 3, 4, 5, 6}, true},
        {{4}, {-1.5f, 0, 2, 1e30f}, true},
        {{}, {7}, false},        // no dimensions: only the count, though the size is 1
        {{3, 0, 2}, {}, false},  // an empty dimension: count and shape only
        {{2, -1}, {}, false},
    };
    std::vector<unsigned char> expect;
    for (const Case& c : cases) {
        const cuarray<int> shape = make_array(c.shape);
        const cuarray<float> buf = make_array(c.elements);
        EXPECT_EQ(fwrite_ndarray(fp_, shape, buf), 1);
        append(&expect, std::int32_t(c.shape.size()));
        for (int d : c.shape) append(&expect, std::int32_t(d));
        if (c.elements_written) {
            for (float v : c.elements) append(&expect, v);
        }
    }
    // Records follow each other back to back.
    EXPECT_EQ(bytes(), expect);
}

TEST_F(NdarrayFile, IntElements)
{
    const cuarray<int> shape = make_array(std::vector<int>{1, 3});
    const cuarray<int> buf = make_array(std::vector<int>{-1, 0, 0x01020304});
    EXPECT_EQ(fwrite_ndarray(fp_, shape, buf), 1);
    std::vector<unsigned char> expect;
    for (std::int32_t v : {2, 1, 3, -1, 0, 0x01020304}) append(&expect, v);
    EXPECT_EQ(bytes(), expect);
}

TEST_F(NdarrayFile, SizeMismatchWritesNothing)
{
    struct Case {
        std::vector<int> shape;
        int length;
        const char* message;
    };
    const Case cases[] = {
        {{}, 0, "fwrite_ndarray: buffer is size 0, while shape is size 1\n"},
        {{}, 2, "fwrite_ndarray: buffer is size 2, while shape is size 1\n"},
        {{2, 3}, 5, "fwrite_ndarray: buffer is size 5, while shape is size 6\n"},
        {{0}, 1, "fwrite_ndarray: buffer is size 1, while shape is size 0\n"},
        {{-2, 4}, 8, "fwrite_ndarray: buffer is size 8, while shape is size 0\n"},
    };
    for (const Case& c : cases) {
        const cuarray<int> shape = make_array(c.shape);
        cuarray<float> buf;
        buf.resize(c.length);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(fwrite_ndarray(fp_, shape, buf), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(c.message));
    }
    EXPECT_TRUE(bytes().empty());
}

TEST(Ndarray, NullFile)
{
    const cuarray<int> shape = make_array(std::vector<int>{1});
    const cuarray<float> buf = make_array(std::vector<float>{1});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(fwrite_ndarray(nullptr, shape, buf), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "fwrite_ndarray: fp=NULL\n");
}

}  // namespace

// The results themselves, pinned: the triangle counts and areas of the shipped examples and the
// SHA-256 of every mesh file they make. The program's output is meant to be the same bytes in
// every build (SIMD or scalar field, any number of workers), so any row that fails here means
// the results moved: that needs an explanation of what moved and why before the table changes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/app_scratchdir.h"

namespace {

using apptest::run_result;

// SHA-256 of a byte string, as the first 16 hex digits (the form bench/hash_outputs.sh prints).
class sha256 {
public:
    static std::string hex16(const std::string& bytes)
    {
        sha256 h;
        h.add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        const std::string d = h.digest();
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (int i = 0; i < 8; ++i) {
            out += digits[(unsigned char)d[std::size_t(i)] >> 4];
            out += digits[(unsigned char)d[std::size_t(i)] & 15];
        }
        return out;
    }

private:
    uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char block_[64] = {};
    std::size_t used_ = 0;
    uint64_t length_ = 0;

    static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void compress(const unsigned char* p)
    {
        static const uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 |
                   uint32_t(p[4 * i + 2]) << 8 | uint32_t(p[4 * i + 3]);
        }
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6],
                 h = h_[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) +
                                ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) +
                                ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h_[0] += a;
        h_[1] += b;
        h_[2] += c;
        h_[3] += d;
        h_[4] += e;
        h_[5] += f;
        h_[6] += g;
        h_[7] += h;
    }

    void add(const unsigned char* p, std::size_t n)
    {
        length_ += uint64_t(n) * 8;
        while (n > 0) {
            if (used_ == 0 && n >= 64) {
                compress(p);
                p += 64;
                n -= 64;
                continue;
            }
            const std::size_t take = n < 64 - used_ ? n : 64 - used_;
            for (std::size_t i = 0; i < take; ++i) block_[used_ + i] = p[i];
            used_ += take;
            p += take;
            n -= take;
            if (used_ == 64) {
                compress(block_);
                used_ = 0;
            }
        }
    }

    std::string digest()
    {
        const uint64_t bits = length_;
        const unsigned char one = 0x80, zero = 0;
        add(&one, 1);
        while (used_ != 56) add(&zero, 1);
        unsigned char len[8];
        for (int i = 0; i < 8; ++i) len[i] = (unsigned char)(bits >> (56 - 8 * i));
        add(len, 8);
        std::string d;
        for (uint32_t v : h_) {
            for (int s = 24; s >= 0; s -= 8) d += char((v >> s) & 0xff);
        }
        return d;
    }
};

const std::string banner = "TOV Cuda Fractal Levelset Tests.\n";

// A shipped example with keys after it (the last occurrence of a key wins), quiet.
std::string example_job(const std::string& example, const std::string& keys)
{
    return apptest::slurp(std::string(TOVCU_TEST_SOURCE_DIR) + "/examples/" + example + ".inp") +
           "\nverbosity = 0\n" + keys;
}

class Golden : public apptest::scratchdir {
protected:
    Golden() : scratchdir("app_golden_") {}

    run_result run_example(const std::string& example, const std::string& keys,
                           const std::string& out = "")
    {
        write("job.inp", example_job(example, keys));
        return shell(program() + " job.inp" + (out.empty() ? "" : " " + out) + " 2>/dev/null");
    }
};

const char* const moved =
    "results moved: a change of the program's output must be explained "
    "(what moved and why) before this table is updated";

}  // namespace

TEST(GoldenHash, KnownDigests)
{
    EXPECT_EQ(sha256::hex16(""), "e3b0c44298fc1c14");
    EXPECT_EQ(sha256::hex16("abc"), "ba7816bf8f01cfea");
    // Across a block boundary and with the length spilling into a second padding block.
    EXPECT_EQ(sha256::hex16("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8");
    EXPECT_EQ(sha256::hex16(std::string(1000000, 'a')), "cdc76e5c9914fb92");
}

// Modes 2 and 3 of each example: the exact text a user sees.
struct golden_count {
    const char* example;
    long triangles;
    const char* area;
};

class GoldenCounts : public Golden, public ::testing::WithParamInterface<golden_count> {};

TEST_P(GoldenCounts, CountAndArea)
{
    const golden_count& g = GetParam();
    const run_result c = run_example(g.example, "operatingmode = 2\n");
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_EQ(c.out, banner + "triangle count = " + std::to_string(g.triangles) + "\n")
        << g.example << ": " << moved;
    const run_result a = run_example(g.example, "operatingmode = 3\n");
    ASSERT_EQ(a.status, 0) << a.out;
    EXPECT_EQ(a.out, banner + "area = " + g.area + "\n") << g.example << ": " << moved;
}

// benchmark.inp is the default job at 128^3.
INSTANTIATE_TEST_SUITE_P(Examples, GoldenCounts,
                         ::testing::Values(golden_count{"default", 11504, "15.707"},
                                           golden_count{"julia", 128030, "40.347"},
                                           golden_count{"closed", 100640, "14.372"},
                                           golden_count{"benchmark", 375008, "30.306"}),
                         [](const ::testing::TestParamInfo<golden_count>& i) {
                             return std::string(i.param.example);
                         });

// Mode 1 of each example into each format: the hash of the whole file.
struct golden_file {
    const char* name;  // the case's name in the test list
    const char* example;
    const char* keys;
    const char* out;
    const char* sha16;
};

class GoldenFiles : public Golden, public ::testing::WithParamInterface<golden_file> {};

TEST_P(GoldenFiles, Sha256)
{
    const golden_file& g = GetParam();
    const run_result r = run_example(g.example, std::string("operatingmode = 1\n") + g.keys, g.out);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, banner);
    const std::string bytes = read(g.out);
    ASSERT_FALSE(bytes.empty()) << g.out;
    EXPECT_EQ(sha256::hex16(bytes), g.sha16) << g.example << " [" << g.keys << "] " << g.out << ", "
                                             << bytes.size() << " bytes: " << moved;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, GoldenFiles,
    ::testing::Values(
        golden_file{"default_stl", "default", "", "m.stl", "2337301cb0f7f202"},
        golden_file{"default_binarystl", "default", "binarystl = 1\n", "m.stl", "19e66694a2361115"},
        golden_file{"default_ply", "default", "", "m.ply", "9f81ace242924eac"},
        golden_file{"default_obj", "default", "", "m.obj", "41d97faa6df54306"},
        golden_file{"default_clean_stl", "default", "cleanmesh = 1\n", "m.stl", "519951ded44f5af7"},
        golden_file{"default_clean_binarystl", "default", "binarystl = 1\ncleanmesh = 1\n", "m.stl",
                    "51e3b1914d16ee08"},
        golden_file{"default_clean_ply", "default", "cleanmesh = 1\n", "m.ply", "d6e4e342158e51e5"},
        golden_file{"default_clean_obj", "default", "cleanmesh = 1\n", "m.obj", "97d55c116130a98a"},
        golden_file{"julia_stl", "julia", "", "m.stl", "f12e7bf229dc6e23"},
        golden_file{"julia_binarystl", "julia", "binarystl = 1\n", "m.stl", "811d8080f861c6e3"},
        golden_file{"julia_ply", "julia", "", "m.ply", "a7fa73c46463deb8"},
        golden_file{"julia_obj", "julia", "", "m.obj", "f942a35de7e44977"},
        golden_file{"julia_clean_stl", "julia", "cleanmesh = 1\n", "m.stl", "fc4182654e65b632"},
        golden_file{"julia_clean_ply", "julia", "cleanmesh = 1\n", "m.ply", "fa49fd67932a3a5d"},
        // closed.inp cleans and closes the surface itself.
        golden_file{"closed_stl", "closed", "", "m.stl", "6f5086cbd901ee56"},
        golden_file{"closed_binarystl", "closed", "binarystl = 1\n", "m.stl", "6eacd9b56344ef5f"},
        golden_file{"closed_ply", "closed", "", "m.ply", "5bde05c757c26734"},
        golden_file{"closed_obj", "closed", "", "m.obj", "5ba2ac0bafa1a793"},
        golden_file{"benchmark_stl", "benchmark", "", "m.stl", "e618bed19b507630"},
        golden_file{"benchmark_binarystl", "benchmark", "binarystl = 1\n", "m.stl",
                    "91dc6955ad26b75a"},
        golden_file{"benchmark_ply", "benchmark", "", "m.ply", "3d875ca6d0cab8b4"}),
    [](const ::testing::TestParamInfo<golden_file>& i) { return std::string(i.param.name); });

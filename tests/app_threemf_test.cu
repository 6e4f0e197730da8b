// The 3MF writer, read back by independent readers (tests/app_threemf_reader.py: Python's zip
// and XML readers, and lib3mf where it is installed).

#include "app/mesh/tovcufracls_threemf.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <string>
#include <vector>

namespace fl = tovcuda::fractallevelset;

namespace {

std::string run(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
    }
    return out;
}

std::string scratch(const char* name)
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tovcufracls-3mf-" +
           std::to_string(getpid()) + "-" + name;
}

// An outward tetrahedron and a degenerate facet (two corners the same vertex once welded).
std::vector<float> tetrahedron_and_sliver()
{
    const float p[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const int f[5][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {1, 1, 2}};
    std::vector<float> tris;
    for (const auto& t : f)
        for (int c : t) tris.insert(tris.end(), p[c], p[c] + 3);
    return tris;
}

}  // namespace

TEST(ThreeMF, ReadsBackWithIndependentReaders)
{
    const std::vector<float> tris = tetrahedron_and_sliver();
    fl::weldedmesh wm;
    ASSERT_EQ(wm.weld(tris.data(), long(tris.size())), 1);
    const std::string path = scratch("t.3mf");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    long dropped = -1;
    ASSERT_EQ(fl::write_3mf(f, wm, &dropped), 1);
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(dropped, 1);
    const std::string out = run(
        "python3 '" TOVCU_TEST_SOURCE_DIR "/tests/app_threemf_reader.py' '" + path + "' 2>&1");
    std::remove(path.c_str());
    EXPECT_EQ(out.rfind("ok vertices=4 triangles=4 volume=0.166666667", 0), 0u) << out;
}

TEST(ThreeMF, SameBytesEveryTime)
{
    const std::vector<float> tris = tetrahedron_and_sliver();
    fl::weldedmesh wm;
    ASSERT_EQ(wm.weld(tris.data(), long(tris.size())), 1);
    std::string bytes[2];
    for (std::string& b : bytes) {
        char* data = nullptr;
        std::size_t size = 0;
        FILE* f = open_memstream(&data, &size);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fl::write_3mf(f, wm, nullptr), 1);
        std::fclose(f);
        b.assign(data, size);
        std::free(data);
    }
    EXPECT_EQ(bytes[0], bytes[1]);
    EXPECT_EQ(bytes[0].compare(0, 4, "PK\x03\x04"), 0);
}

TEST(ThreeMF, CrcOfKnownText)
{
    // The zip checksum of "123456789" is the standard check value.
    EXPECT_EQ(fl::zip_crc32(0, "123456789", 9), 0xCBF43926ul);
    EXPECT_EQ(fl::zip_crc32(fl::zip_crc32(0, "1234", 4), "56789", 5), 0xCBF43926ul);
}

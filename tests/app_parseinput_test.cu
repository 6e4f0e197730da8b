// Values read digit for digit and byte for byte: long mantissas, numbers beyond double's
// range, and zero bytes inside a key or a value, each read alike from a file and from the
// command line.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "app/run/tovcufracls_parseinputfile.h"
#include "tests/app_inputfields.h"
#include "tests/test_scratchroot.h"

using namespace tovcuda::fractallevelset;

namespace {

class ParseInput : public apptest::inputparse {
protected:
    ParseInput() : inputparse("app_parseinput_") {}
};

}  // namespace

TEST_F(ParseInput, ValuesAreReadWholly)
{
    using namespace std::string_literals;
    struct {
        const char* what;
        std::string key, value;
        const char* field;  // the key whose field is compared
        std::string shown;  // that field afterwards
        std::string out;    // standard output: a refusal
        std::string err;    // standard error: a warning
    } cases[] = {
        {"int truncates the digits, not a rounded double", "Nx", "1.99999999999999999", "Nx", "1",
         "", ""},
        {"int just short of the range end", "Ny", "2147483647.99999999999", "Ny", "2147483647", "",
         ""},
        {"int just short of the range start", "Ny", "-2147483648.9999999999", "Ny", "-2147483648",
         "", ""},
        {"int with the point moved left", "Nx", "12345e-2", "Nx", "123", "", ""},
        {"int with the point moved right", "Nx", "0.00125e4", "Nx", "12", "", ""},
        {"negative fraction truncates to 0", "verbosity", "-0.9", "verbosity", "0", "", ""},
        {"int below double's range", "Nx", "1e-400", "Nx", "0", "", ""},
        {"int of many leading zeros", "Nx", "0000000000000000000000042", "Nx", "42", "", ""},
        {"int past the range by a fraction's carry", "Nx", "2147483648.0", "Nx", "32",
         "parse_input error: Nx = 2147483648.0 is outside the 32-bit integer range\n", ""},
        {"int of a huge exponent", "Nx", "1e999999999999999999", "Nx", "32",
         "parse_input error: Nx = 1e999999999999999999 is outside the 32-bit integer range\n", ""},
        {"int zero of a huge exponent is zero", "verbosity", "0e999", "verbosity", "0", "", ""},
        {"bool below double's range is not 0", "isjulia", "1e-400", "isjulia", "true", "", ""},
        {"bool of a huge exponent", "cleanmesh", "-5e99999", "cleanmesh", "true", "", ""},
        {"zero byte in a key: an unknown key", "Nz\0junk"s, "64", "Nz", "32", "",
         "parse_input warning: unknown key Nz\\0junk (did you mean Nz?)\n"},
        {"zero byte in a path", "previewfile", "p.png\0junk"s, "previewfile", "",
         "parse_input error: previewfile = p.png\\0junk holds a zero byte\n", ""},
        {"zero byte in a number", "Nx", "64\0junk"s, "Nx", "32",
         "parse_input error: Nx = 64\\0junk is not a number\n", ""},
        {"zero byte in a bool word", "isjulia", "yes\0no"s, "isjulia", "false",
         "parse_input error: isjulia = yes\\0no is not a number or true/false, yes/no, on/off\n",
         ""},
        {"zero byte in a vector", "juliac", "1, 2\0, 3"s, "juliac", "(0x0p+0, 0x0p+0, 0x0p+0)",
         "parse_input error: juliac = 1, 2\\0, 3 is not a vector of up to three numbers\n", ""},
    };
    for (const auto& c : cases) {
        for (int source = 0; source < 2; ++source) {
            const std::string how = std::string(c.what) + (source == 0 ? " (file)" : " (override)");
            const apptest::parsed p = source == 0 ? from_file(c.key, c.value)
                                                  : from_override(c.key, c.value);
            EXPECT_EQ(p.status, c.out.empty() ? 1 : -1) << how;
            EXPECT_EQ(apptest::field_text(apptest::key_named(c.field), p.pars), c.shown) << how;
            EXPECT_EQ(p.out, c.out) << how;
            EXPECT_EQ(p.err, c.err) << how;
        }
    }
}

// A FIFO as the input: read when something writes to it, refused after a bounded wait when
// nothing does (open() alone would wait for a writer forever).
TEST(ParseInputFifo, WaitsForAWriterOnlySoLong)
{
    const std::string fifo = testscratch::root() + "/input.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = open(fifo.c_str(), O_WRONLY);
        const char job[] = "Nx = 7\nNy = 5\n";
        const bool ok = fd >= 0 && write(fd, job, sizeof job - 1) == ssize_t(sizeof job - 1);
        _exit(ok ? 0 : 1);
    }
    tovcuda::fractallevelset::inputpars pars;
    EXPECT_EQ(tovcuda::fractallevelset::parse_input(fifo.c_str(), &pars), 1);
    EXPECT_EQ(pars.Nx, 7);
    EXPECT_EQ(pars.Ny, 5);
    int status = 0;
    waitpid(writer, &status, 0);

    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tovcuda::fractallevelset::parse_input(fifo.c_str(), &pars), -1);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("nothing wrote to the FIFO"), std::string::npos) << out;
    EXPECT_LT(waited, 60.0) << "bounded";
}

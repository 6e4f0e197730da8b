// Fuzzes the number reader with arbitrary bytes: the zero-terminated form, the string member
// and the validity test must agree with each other and never read past the text.

#include "textlib/tovstring4_class.h"
#include "textlib/tovstring4_convenience1.h"
#include "textlib/tovstring4_portability.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_number: broken promise: %s\n", what);
        __builtin_trap();
    }
}

bool same_number(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

bool blank(const char* s)
{
    for (; *s != '\0'; ++s) {
        if (!(*s == ' ' || (*s >= 9 && *s <= 13))) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exactly sized heap copy, so ASan sees any read past the terminator.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const char* s = text.data();

    double direct = tov::tovstrtonum(s);
    tov::tovstring str(s);
    double member = str.strtonum();
    require(same_number(direct, member), "tovstrtonum and strtonum differ");
    bool valid = str.isvalidnumber();
    if (!valid) require(std::isnan(direct), "not a number but reads as one");
    if (!std::isnan(direct)) require(valid, "reads as a number but is not valid");
    if (blank(s)) require(!valid && std::isnan(direct), "blank text is a number");

    // The vector reader's path: numeric tokens, each read on its own.
    tov::tovarray<tov::tovstring> tokens = tov::splitalphanum(str);
    for (long i = 0; i < long(tokens.size()); ++i) (void)tokens[i].strtonum();
    require(std::isnan(tov::tovstrtonum(nullptr)), "null text is a number");
    return 0;
}

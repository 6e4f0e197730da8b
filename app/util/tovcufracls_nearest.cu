// Nearest word by the optimal string alignment distance (Damerau-Levenshtein without
// repeated edits of one substring).

#include "app/util/tovcufracls_nearest.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace tovcuda {
namespace fractallevelset {

namespace {

std::size_t edit_distance(const std::string& a, const std::string& b)
{
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::size_t> d((n + 1) * (m + 1));
    auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * (m + 1) + j]; };
    for (std::size_t i = 0; i <= n; ++i) at(i, 0) = i;
    for (std::size_t j = 0; j <= m; ++j) at(0, j) = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            std::size_t v = std::min(at(i - 1, j) + 1, at(i, j - 1) + 1);
            v = std::min(v, at(i - 1, j - 1) + cost);
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                v = std::min(v, at(i - 2, j - 2) + 1);
            at(i, j) = v;
        }
    }
    return at(n, m);
}

std::string lower(const char* s)
{
    std::string r(s);
    for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

}  // namespace

const char* nearest_choice(const char* word, const char* const* choices, int n)
{
    const std::string w = lower(word);
    const char* best = nullptr;
    std::size_t bestd = 0;
    for (int i = 0; i < n; ++i) {
        const std::size_t dist = edit_distance(w, lower(choices[i]));
        if (best == nullptr || dist < bestd) {
            best = choices[i];
            bestd = dist;
        }
    }
    return best;
}

}  // namespace fractallevelset
}  // namespace tovcuda

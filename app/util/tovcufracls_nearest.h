#ifndef TOVCUFRACLS_NEAREST_H
#define TOVCUFRACLS_NEAREST_H

namespace tovcuda {
namespace fractallevelset {

// The choice nearest to word by edit distance (insertions, deletions, substitutions, and
// swaps of neighbours, letter case ignored), the first of equals in list order; null when n is
// 0. For "did you mean" lines.
const char* nearest_choice(const char* word, const char* const* choices, int n);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

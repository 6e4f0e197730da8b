#ifndef TOVCUFRACLS_HELP_H
#define TOVCUFRACLS_HELP_H

#include <cstdio>

namespace tovcuda {
namespace fractallevelset {

// The program's version, as --version prints it.
extern const char* const tovcufracls_version;

// One key of the input file as the help text shows it: its name, value type, default (as the
// file would spell it) and meaning.
struct keyhelp {
    const char* key;
    const char* type;
    const char* value;
    const char* meaning;
};

// Every key the input file and the command line take, in the order the help lists them;
// *count receives their number.
const keyhelp* key_table(int* count);

// The --help text: usage, the command-line rules and the key table, written to out.
void print_help(FILE* out);

// The --version line, written to out.
void print_version(FILE* out);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

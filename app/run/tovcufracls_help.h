#ifndef TOVCUFRACLS_HELP_H
#define TOVCUFRACLS_HELP_H

#include <cstdio>

namespace tovcuda {
namespace fractallevelset {

// The program's version, as --version prints it.
extern const char* const tovcufracls_version;

// The --help text: usage, the command-line rules and every key of the key table with its
// type, default and meaning, written to out.
void print_help(FILE* out);

// The key table as the README's Markdown table, header rows included, written to out; the
// README holds exactly these lines.
void print_key_markdown(FILE* out);

// The --version line, written to out.
void print_version(FILE* out);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

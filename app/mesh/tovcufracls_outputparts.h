#ifndef TOVCUFRACLS_OUTPUTPARTS_H
#define TOVCUFRACLS_OUTPUTPARTS_H

// What the parts of outputfile share: the path helpers and the reason texts (outputpath), the
// temporaries beside the target (outputtemp), and the class that writes through them
// (outputfile). Internal to mesh/.

#include <string>

namespace tovcuda {
namespace fractallevelset {

// How long a direct output that is a FIFO waits for its reader.
constexpr int fifo_wait_seconds = 10;

// The folder of p ("." for a bare name) and its last component.
std::string folder_of(const std::string& p);
std::string name_of(const std::string& p);

// The path with every symbolic link of its last component followed, so the file it points to
// is replaced and the link kept. A dangling link gives the path the link names. False (ELOOP)
// when the links go round.
bool follow_links(const char* path, std::string* out);
std::string followed(const char* path);

// The longest name folder takes.
long name_max_of(const std::string& folder);

// Records a temporary for the signal handler; -1 when every slot is taken (the file is then
// still written, only not removed on a signal).
int register_temporary(int dirfd, const std::string& name);
void unregister_temporary(int slot);

// The part every temporary of target shares, up to and including the tag; empty when the
// folder's name_max leaves no room for one.
std::string temp_prefix(const std::string& target, long name_max);

// A fresh temporary in dirfd, open for writing and locked; -1 with errno when the folder does
// not take one.
int make_temporary(int dirfd, const std::string& prefix, std::string* name);

// Removes what killed runs left for the outputs sharing prefix: their temporaries, and the
// lock files named after a temporary ("<temporary>...lock") once the temporary is not live.
void remove_stale(int dirfd, const std::string& prefix);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

#ifndef TOVCUFRACLS_OUTPUTFILE_H
#define TOVCUFRACLS_OUTPUTFILE_H

// One way to write an output file so that nothing is lost: a regular file (or a path that does
// not exist yet) is written to a temporary beside it, ".<name>.tovcufracls-XXXXXX" in the same
// folder, and renamed over the final name only once it is complete, flushed and synced, so a
// failure or a signal leaves the previous file as it was. A symbolic link is followed: its
// target is replaced, the link stays. A path that is not a regular file (a FIFO, a device) and
// the process's own streams (/dev/stdout, /dev/fd/N, /proc/...) are written directly, opened
// write-only. SIGINT, SIGTERM and SIGHUP arriving while a
// temporary exists remove it before the process ends; after SIGKILL a stale temporary with that
// recognisable name is all that may remain. The new file keeps the old one's permission bits
// (and owner, where the process may set it); other hard links of the old file keep the old
// contents. Host only.

#include <cstdio>
#include <string>

namespace tovcuda {
namespace fractallevelset {

class outputfile {
public:
    outputfile() = default;
    ~outputfile() { abort(); }  // an output never committed leaves nothing behind
    outputfile(outputfile&& o) noexcept;
    outputfile& operator=(outputfile&& o) noexcept;
    outputfile(const outputfile&) = delete;
    outputfile& operator=(const outputfile&) = delete;

    // Opens path for writing (a temporary, or the path itself when it is not a regular file).
    // False, with nothing created, when that cannot be done: a missing or unwritable folder, a
    // directory, an existing file that is not writable. Prints nothing: the caller names its
    // own failure.
    bool open(const char* path);
    // The stream to write to while open; null otherwise. Writes go through a 1 MiB buffer.
    FILE* file() const { return fp_; }
    bool is_open() const { return fp_ != nullptr; }
    // The temporary being written while open, for writers that reach it by name (several
    // processes at once); empty for a direct output.
    const std::string& temporary() const { return temp_; }
    // Flushes, checks for any write error, syncs, closes and renames the temporary over the
    // final name (with the permission bits the old file had, else 0666 less the umask). True
    // when the whole output reached its place; on false nothing partial is left (a temporary
    // is removed; a direct output is what the device took).
    bool commit();
    // Closes and removes the temporary; the final name is left untouched. Safe to call twice.
    void abort();

private:
    FILE* fp_ = nullptr;
    char* buf_ = nullptr;
    std::string target_;  // the final name, links resolved
    std::string temp_;    // the temporary; empty for a direct output
    int mode_ = 0666;     // permission bits of the renamed file
    int slot_ = -1;       // the signal handler's record of temp_
    void release();
};

// Opens and removes a temporary where path would be written (nothing for a direct output), so
// a missing or unwritable folder is found before any work. True when path can be written.
bool outputfile_check(const char* path);

// True when both paths exist and name the same regular file (same device and inode, through
// links), or when neither exists yet and both name the same entry of the same folder (two
// outputs that would replace each other); an existing file and a path not made yet differ.
bool outputfile_same(const char* a, const char* b);

// From here on a write to a closed pipe or socket fails with EPIPE instead of killing the
// process, so it is reported like any other failed write.
void outputfile_ignore_sigpipe();

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

#ifndef TOVCUFRACLS_OUTPUTFILE_H
#define TOVCUFRACLS_OUTPUTFILE_H

// One way to write an output file so that nothing is lost: a regular file (or a path that does
// not exist yet) is written to a temporary beside it, ".<name>.tovcufracls-<pid>-XXXXXX" in the
// same folder (the name shortened where the folder's limit on names asks for it), and renamed
// over the final name only once it is complete, flushed and synced, so a failure or a signal
// leaves the previous file as it was. A symbolic link is followed: its target is replaced, the
// link stays; a loop of links is refused. A path that is not a regular file (a FIFO, a device)
// and the process's own streams (/dev/stdout, /dev/fd/N, /proc/...) are written directly,
// opened write-only; a socket is refused. Every signal whose default action ends the process
// removes the temporaries that exist before the process ends by it. The writer holds a lock
// (flock) on its temporary while it lives: a temporary whose lock can be taken and whose
// process is gone was left by a killed run, and the next check or open of that output removes
// it (and the lock files named after it). The new file keeps the old one's permission bits
// (and owner, where the process may set it); other hard links of the old file keep the old
// contents. Every failure keeps its errno (error()), which outputfile_reason turns into the
// text a failure line ends with. Host only.

#include <cstdio>
#include <string>

namespace tovcuda {
namespace fractallevelset {

class outputfile {
public:
    outputfile() = default;
    ~outputfile() { abort(); }  // an output never published leaves nothing behind
    outputfile(outputfile&& o) noexcept;
    outputfile& operator=(outputfile&& o) noexcept;
    outputfile(const outputfile&) = delete;
    outputfile& operator=(const outputfile&) = delete;

    // Opens path for writing (a temporary, or the path itself when it is not a regular file).
    // A FIFO is given up to 10 s for a reader (the one outputfile_check found is taken over),
    // so the open never blocks for ever. False, with nothing created and error() set, when that
    // cannot be done: a missing or unwritable folder, a folder, an existing file that is not
    // writable, a name too long, a socket. Prints nothing: the caller names its own failure.
    [[nodiscard]] bool open(const char* path);
    // The stream to write to while open; null otherwise. Writes go through a 1 MiB buffer.
    FILE* file() const { return fp_; }
    bool is_open() const { return fp_ != nullptr; }
    // True between a successful finish() and publish() or abort().
    bool is_finished() const { return finished_; }
    // The temporary being written while open or finished, for writers that reach it by name
    // (several processes at once); empty for a direct output.
    const std::string& temporary() const { return temp_; }
    // The first of the two steps of a commit, everything that can fail: flushes, checks for
    // any write error, gives the temporary its permission bits (those the old file had, else
    // 0666 less the umask), syncs and closes it; the temporary stays until publish() or abort().
    // A direct output is flushed and closed. On false error() says why and the temporary is
    // removed.
    [[nodiscard]] bool finish();
    // The second step: renames the finished temporary over the final name (atomic) and syncs
    // the folder. True at once for a direct output. On false error() says why and the temporary
    // is removed; the final name is untouched. Outputs that must all be written or none are
    // each finished first, then each published.
    [[nodiscard]] bool publish();
    // finish() and publish() together. True when the whole output reached its place; on false
    // nothing partial is left (a temporary is removed; a direct output is what the device
    // took).
    [[nodiscard]] bool commit() { return finish() && publish(); }
    // Closes and removes the temporary; the final name is left untouched. Safe to call twice.
    void abort();
    // The errno of the last failure of open, finish or publish (0 when none failed); a write
    // error that left no errno counts as EIO.
    int error() const { return error_; }
    // outputfile_reason of error() for this output's path.
    std::string reason() const;

private:
    FILE* fp_ = nullptr;
    char* buf_ = nullptr;
    std::string path_;    // as given, for the reason text
    std::string target_;  // the final name, links resolved
    std::string temp_;    // the temporary's path; empty for a direct output
    std::string entry_;   // the temporary's name in its folder
    int dirfd_ = -1;      // the folder of target and temporary
    int lockfd_ = -1;     // holds the temporary's lock until it is renamed or removed
    int mode_ = 0666;     // permission bits of the renamed file
    int slot_ = -1;       // the signal handler's record of the temporary
    int error_ = 0;
    bool finished_ = false;
    void release();
    void take(outputfile& o);
};

// Before any work: whether path can be written, found as open() would find it without writing
// anything (a temporary is made and removed; a FIFO must have a reader within 10 s, whose open
// end is kept for the later open(); a device is checked for write access). Removes the stale
// temporaries of path's killed runs. On false *err (may be null) holds the errno.
[[nodiscard]] bool outputfile_check(const char* path, int* err = nullptr);

// The text a failure line ends with for errno err met writing path, without a full stop:
// "the folder F does not exist", "permission denied", "it is a folder", "no space left on the
// device", "no reader on the FIFO within 10 s", and the like; the system's own text (its first
// letter in lower case) for an errno without one of ours, such as "read-only file system".
std::string outputfile_reason(int err, const char* path);

// "<fn> error: could not open PATH for writing: <reason>." through report_failure.
void outputfile_report_open(const char* fn, const char* path, int err);
// "<fn> error: could not write PATH: <reason>." through report_failure.
void outputfile_report_write(const char* fn, const char* path, int err);

// Ends a writer's output that was written whole: committed, or, when held is given, only
// finished and moved into *held for the caller to publish with the outputs it must go with.
// Returns 1, or -1 after fn's "could not write PATH: <reason>." line (nothing is left).
[[nodiscard]] int outputfile_end(outputfile* out, outputfile* held, const char* fn,
                                 const char* path);

// Publishes a finished output (a no-op for one never opened). Returns 1, or -1 after fn's
// "could not write PATH: <reason>." line.
[[nodiscard]] int outputfile_publish(outputfile* out, const char* fn, const char* path);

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

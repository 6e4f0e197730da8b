#include "app/mesh/tovcufracls_outputfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "app/mesh/tovcufracls_outputparts.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

mode_t default_mode()
{
    // Read once: umask can only be read by setting it.
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mode_t(0666) & ~mask;
}

// ---------------------------------------------------------------------------------------------
// How path is to be written: into a temporary beside target, or directly.

struct plan {
    std::string target;
    bool direct = false;
    bool fifo = false;
    mode_t mode = 0666;
    bool replaces = false;  // an existing file, whose owner the new one keeps where it can
    uid_t uid = 0;
    gid_t gid = 0;
};

// False with *err when path cannot be written at all.
bool make_plan(const char* path, plan* out, int* err)
{
    if (path == nullptr || path[0] == '\0') {
        *err = ENOENT;
        return false;
    }
    if (!follow_links(path, &out->target)) {
        *err = ELOOP;
        return false;
    }
    struct stat st;
    const bool exists = stat(out->target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        *err = errno;  // a loop or a file where a folder should be on the way, a name too long
        return false;
    }
    if (exists && S_ISDIR(st.st_mode)) {
        *err = EISDIR;
        return false;
    }
    if (exists && S_ISSOCK(st.st_mode)) {
        *err = ENXIO;  // open() never opens a socket
        return false;
    }
    // The process's own streams are written where they are: renaming over /dev/stdout's file
    // would leave the shell's redirection pointing at a removed file.
    const bool special = std::strncmp(path, "/dev/std", 8) == 0 ||
                         std::strncmp(path, "/dev/fd/", 8) == 0 ||
                         std::strncmp(path, "/proc/", 6) == 0;
    out->direct = special || (exists && !S_ISREG(st.st_mode));
    out->fifo = exists && S_ISFIFO(st.st_mode);
    if (out->direct) return true;
    // The name must fit its folder whole; the temporary's own name is shortened to fit.
    const std::string folder = folder_of(out->target);
    if (long(name_of(out->target).size()) > name_max_of(folder)) {
        *err = ENAMETOOLONG;
        return false;
    }
    // A write-protected file is not replaced behind its owner's back.
    if (exists && access(out->target.c_str(), W_OK) != 0) {
        *err = errno;
        return false;
    }
    out->mode = exists ? mode_t(st.st_mode & 07777) : default_mode();
    out->replaces = exists;
    out->uid = exists ? st.st_uid : 0;
    out->gid = exists ? st.st_gid : 0;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Direct outputs: a FIFO waits a bounded time for its reader; the open end a check found is
// kept for the write, since closing it would end the reader's stream before any data.

struct kept_fifo {
    dev_t dev;
    ino_t ino;
    int fd;
};
constexpr int nkept = 8;
kept_fifo kept[nkept];
int nkept_used = 0;

// The kept open end of the FIFO at path, taken out of the list (take) or left there; -1 when
// none is kept.
int kept_end(const struct stat& st, bool take)
{
    for (int i = 0; i < nkept_used; ++i) {
        if (kept[i].dev != st.st_dev || kept[i].ino != st.st_ino) continue;
        const int fd = kept[i].fd;
        if (take) kept[i] = kept[--nkept_used];
        return fd;
    }
    return -1;
}

// Opens a direct output write-only without ever blocking in open(): a FIFO is retried until a
// reader comes (ENXIO after fifo_wait_seconds), then the descriptor is made blocking again.
int open_direct(const char* path, bool fifo, bool take_kept)
{
    struct stat st;
    if (fifo && stat(path, &st) == 0) {
        const int fd = kept_end(st, take_kept);
        if (fd >= 0) return fd;
    }
    int fd = -1;
    for (int tries = 0; tries <= fifo_wait_seconds * 50; ++tries) {
        // Write-only: a FIFO opened read-write would never see its reader leave.
        fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd >= 0 || errno != ENXIO || !fifo) break;
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    if (fd < 0) return -1;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void outputfile::take(outputfile& o)
{
    fp_ = o.fp_;
    buf_ = o.buf_;
    path_ = std::move(o.path_);
    target_ = std::move(o.target_);
    temp_ = std::move(o.temp_);
    entry_ = std::move(o.entry_);
    dirfd_ = o.dirfd_;
    lockfd_ = o.lockfd_;
    mode_ = o.mode_;
    slot_ = o.slot_;
    error_ = o.error_;
    finished_ = o.finished_;
    o.fp_ = nullptr;
    o.buf_ = nullptr;
    o.temp_.clear();
    o.entry_.clear();
    o.dirfd_ = -1;
    o.lockfd_ = -1;
    o.slot_ = -1;
    o.finished_ = false;
}

outputfile::outputfile(outputfile&& o) noexcept { take(o); }

outputfile& outputfile::operator=(outputfile&& o) noexcept
{
    if (this != &o) {
        abort();
        take(o);
    }
    return *this;
}

bool outputfile::open(const char* path)
{
    abort();
    error_ = 0;
    path_ = path != nullptr ? path : "";
    plan p;
    if (!make_plan(path, &p, &error_)) return false;
    target_ = p.target;
    mode_ = int(p.mode);
    int fd = -1;
    if (p.direct) {
        fd = open_direct(path, p.fifo, true);
        if (fd < 0) error_ = errno;
    } else {
        dirfd_ = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirfd_ < 0) {
            error_ = errno;
            return false;
        }
        const std::string prefix = temp_prefix(target_, name_max_of(folder_of(target_)));
        remove_stale(dirfd_, prefix);
        std::string name;
        lockfd_ = prefix.empty() ? -1 : make_temporary(dirfd_, prefix, &name);
        if (lockfd_ < 0) {
            error_ = prefix.empty() ? ENAMETOOLONG : errno;
            release();
            return false;
        }
        entry_ = name;
        temp_ = folder_of(target_) + "/" + name;
        slot_ = register_temporary(dirfd_, entry_);
        // Only a privileged process can give the file away; for others this fails and
        // the file is theirs, as a file they create always is.
        if (p.replaces) (void)!fchown(lockfd_, p.uid, p.gid);
        // The stream has a descriptor of its own, so closing it keeps the lock.
        fd = fcntl(lockfd_, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) error_ = errno;
    }
    if (fd < 0) {
        release();
        return false;
    }
    fp_ = fdopen(fd, "wb");
    if (fp_ == nullptr) {
        error_ = errno;
        ::close(fd);
        release();
        return false;
    }
    static const std::size_t bufsize = std::size_t(1) << 20;
    buf_ = new (std::nothrow) char[bufsize];
    if (buf_ != nullptr) std::setvbuf(fp_, buf_, _IOFBF, bufsize);
    return true;
}

bool outputfile::finish()
{
    if (fp_ == nullptr) {
        if (error_ == 0) error_ = EBADF;
        return false;
    }
    int err = 0;
    if (std::fflush(fp_) != 0) {
        err = errno != 0 ? errno : EIO;
    } else if (std::ferror(fp_) != 0) {
        err = EIO;  // an earlier write failed; its errno is gone
    }
    if (err == 0 && lockfd_ >= 0) {
        // A file system that cannot sync a file (EINVAL) has nothing more to give us.
        if (fchmod(lockfd_, mode_t(mode_)) != 0) {
            err = errno;
        } else if (fsync(lockfd_) != 0 && errno != EINVAL) {
            err = errno;
        }
    }
    if (std::fclose(fp_) != 0 && err == 0) err = errno;
    fp_ = nullptr;
    delete[] buf_;
    buf_ = nullptr;
    if (err != 0) {
        error_ = err;
        release();
        return false;
    }
    finished_ = true;
    return true;
}

bool outputfile::publish()
{
    if (!finished_) {
        if (error_ == 0) error_ = EBADF;
        return false;
    }
    finished_ = false;
    if (temp_.empty()) return true;
    if (renameat(dirfd_, entry_.c_str(), dirfd_, name_of(target_).c_str()) != 0) {
        error_ = errno;
        release();
        return false;
    }
    // The rename itself reaches the disk with the folder.
    fsync(dirfd_);
    temp_.clear();
    entry_.clear();
    release();
    return true;
}

void outputfile::abort()
{
    if (fp_ != nullptr) std::fclose(fp_);
    fp_ = nullptr;
    delete[] buf_;
    buf_ = nullptr;
    release();
}

void outputfile::release()
{
    // Removed before its lock goes, so no other run sees it unlocked.
    if (!entry_.empty() && dirfd_ >= 0) unlinkat(dirfd_, entry_.c_str(), 0);
    unregister_temporary(slot_);
    slot_ = -1;
    temp_.clear();
    entry_.clear();
    if (lockfd_ >= 0) ::close(lockfd_);
    lockfd_ = -1;
    if (dirfd_ >= 0) ::close(dirfd_);
    dirfd_ = -1;
    finished_ = false;
}

std::string outputfile::reason() const { return outputfile_reason(error_, path_.c_str()); }

bool outputfile_check(const char* path, int* err)
{
    int e = 0;
    int* const why = err != nullptr ? err : &e;
    *why = 0;
    plan p;
    if (!make_plan(path, &p, why)) return false;
    if (p.fifo) {
        // The open end stays for the write: closing it now would end the reader's stream.
        const int fd = open_direct(path, true, false);
        if (fd < 0) {
            *why = errno;
            return false;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || kept_end(st, false) == fd) return true;
        if (nkept_used < nkept) {
            kept[nkept_used++] = kept_fifo{st.st_dev, st.st_ino, fd};
        } else {
            ::close(fd);
        }
        return true;
    }
    if (p.direct) {
        if (access(path, W_OK) == 0) return true;
        *why = errno;
        return false;
    }
    // The temporary the write would make, made and removed again.
    outputfile trial;
    if (!trial.open(path)) {
        *why = trial.error();
        return false;
    }
    trial.abort();
    return true;
}

int outputfile_end(outputfile* out, outputfile* held, const char* fn, const char* path)
{
    const bool ok = held != nullptr ? out->finish() : out->commit();
    if (!ok) {
        outputfile_report_write(fn, path, out->error());
        return -1;
    }
    if (held != nullptr) *held = std::move(*out);
    return 1;
}

int outputfile_publish(outputfile* out, const char* fn, const char* path)
{
    if (!out->is_finished() || out->publish()) return 1;
    outputfile_report_write(fn, path, out->error());
    return -1;
}

void outputfile_ignore_sigpipe()
{
    signal(SIGPIPE, SIG_IGN);
    // A file size limit then fails the write (EFBIG) instead of killing the process.
    signal(SIGXFSZ, SIG_IGN);
}

}  // namespace fractallevelset
}  // namespace tovcuda

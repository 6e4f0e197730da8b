#include "app/mesh/tovcufracls_outputfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "app/util/tovcufracls_report.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// ---------------------------------------------------------------------------------------------
// The temporaries that exist now, where a signal handler can reach them: fixed storage and
// lock-free flags only, as the handler may run at any instruction. Each is its folder's open
// descriptor and its name there, so a path too long to name whole is still removed.

constexpr int nslots = 8;
constexpr std::size_t slot_chars = NAME_MAX + 1;
char slot_name[nslots][slot_chars];
int slot_dir[nslots];
std::atomic<int> slot_state[nslots];  // 0 free, 1 being filled, 2 a live temporary
std::atomic<bool> handlers_installed{false};

extern "C" void remove_temporaries_and_die(int sig)
{
    for (int i = 0; i < nslots; ++i) {
        if (slot_state[i].load() == 2) unlinkat(slot_dir[i], slot_name[i], 0);
    }
    // The default action ends the process as the signal would have without us.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    raise(sig);
}

// Every signal whose default action ends the process (with or without a core file).
bool ends_process(int sig)
{
    switch (sig) {
        case SIGCHLD:
        case SIGCONT:
        case SIGSTOP:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
        case SIGURG:
        case SIGWINCH:
        case SIGKILL: return false;
        default: return true;
    }
}

void install_handlers()
{
    if (handlers_installed.exchange(true)) return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = remove_temporaries_and_die;
    sigfillset(&sa.sa_mask);  // one handler at a time: a second signal waits for the first
    for (int sig = 1; sig <= SIGRTMAX; ++sig) {
        if (!ends_process(sig) || (sig > SIGSYS && sig < SIGRTMIN)) continue;
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0) continue;
        // A signal the caller ignores (nohup, a background job) stays ignored; one the caller
        // handles stays the caller's.
        if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO) != 0) continue;
        sigaction(sig, &sa, nullptr);
    }
}

// Records a temporary for the signal handler; -1 when every slot is taken (the file is then
// still written, only not removed on a signal).
int register_temporary(int dirfd, const std::string& name)
{
    install_handlers();
    if (name.size() >= slot_chars) return -1;
    for (int i = 0; i < nslots; ++i) {
        int expected = 0;
        if (!slot_state[i].compare_exchange_strong(expected, 1)) continue;
        std::memcpy(slot_name[i], name.c_str(), name.size() + 1);
        slot_dir[i] = dirfd;
        slot_state[i].store(2);
        return i;
    }
    return -1;
}

void unregister_temporary(int slot)
{
    if (slot >= 0) slot_state[slot].store(0);
}

// ---------------------------------------------------------------------------------------------
// Paths.

std::string folder_of(const std::string& p)
{
    const std::size_t s = p.rfind('/');
    if (s == std::string::npos) return ".";
    return s == 0 ? "/" : p.substr(0, s);
}

std::string name_of(const std::string& p)
{
    const std::size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

// The path with every symbolic link of its last component followed, so the file it points to
// is replaced and the link kept. A dangling link gives the path the link names. False (ELOOP)
// when the links go round.
bool follow_links(const char* path, std::string* out)
{
    std::string p = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *out = p;
            return true;
        }
        char buf[PATH_MAX];
        const ssize_t n = readlink(p.c_str(), buf, sizeof(buf) - 1);
        if (n <= 0) {
            *out = p;
            return true;
        }
        std::string t(buf, std::size_t(n));
        if (t[0] != '/') {
            std::string rel = folder_of(p);
            rel += "/";
            rel += t;
            t = rel;
        }
        p = t;
    }
    *out = p;
    return false;
}

std::string followed(const char* path)
{
    std::string t;
    (void)follow_links(path, &t);
    return t;
}

long name_max_of(const std::string& folder)
{
    const long n = pathconf(folder.c_str(), _PC_NAME_MAX);
    return n > 0 ? n : NAME_MAX;
}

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
// Temporaries: ".<name>.tovcufracls-<pid>-XXXXXX", <name> cut so the whole fits the folder.

const char temp_tag[] = ".tovcufracls-";
constexpr std::size_t pid_room = 10;  // digits kept free whatever this run's pid
constexpr std::size_t random_chars = 6;

// The part every temporary of target shares, up to and including the tag.
std::string temp_prefix(const std::string& target, long name_max)
{
    std::string base = name_of(target);
    const long room = name_max - long(1 + sizeof(temp_tag) - 1 + pid_room + 1 + random_chars);
    if (room < 0) return std::string();
    if (long(base.size()) > room) base.resize(std::size_t(room));
    return "." + base + temp_tag;
}

// A fresh temporary in dirfd, open for writing and locked; -1 with errno when the folder does
// not take one.
int make_temporary(int dirfd, const std::string& prefix, std::string* name)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<unsigned long> counter{0};
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    unsigned long x = (unsigned long)ts.tv_nsec ^ ((unsigned long)getpid() << 16) ^
                      (counter.fetch_add(1) * 0x9e3779b97f4a7c15UL);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string n = prefix + std::to_string(long(getpid())) + "-";
        for (std::size_t i = 0; i < random_chars; ++i) {
            x = x * 6364136223846793005UL + 1442695040888963407UL;
            n += letters[(x >> 33) % (sizeof(letters) - 1)];
        }
        const int fd = openat(dirfd, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            unlinkat(dirfd, n.c_str(), 0);
            ::close(fd);
            errno = e;
            return -1;
        }
        *name = n;
        return fd;
    }
    errno = EEXIST;
    return -1;
}

bool process_gone(long pid) { return pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

// Whether the temporary name in dirfd, made by process pid, may still be written: its process
// lives (it may be between making and locking it) or someone holds its lock.
bool temporary_live(int dirfd, const char* name, long pid)
{
    if (!process_gone(pid)) return true;
    const int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// Removes what killed runs left for the outputs sharing prefix: their temporaries, and the
// lock files named after a temporary ("<temporary>...lock") once the temporary is not live.
void remove_stale(int dirfd, const std::string& prefix)
{
    if (prefix.empty()) return;
    const int fd = dup(dirfd);
    if (fd < 0) return;
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return;
    }
    while (struct dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (std::strncmp(n, prefix.c_str(), prefix.size()) != 0) continue;
        const char* p = n + prefix.size();
        char* end = nullptr;
        const long pid = std::strtol(p, &end, 10);
        if (end == p || *end != '-') continue;
        const std::size_t temp_len = std::size_t(end + 1 - n) + random_chars;
        const std::size_t len = std::strlen(n);
        if (len == temp_len) {
            if (!temporary_live(dirfd, n, pid)) unlinkat(dirfd, n, 0);
        } else if (len > temp_len + 5 && std::strcmp(n + len - 5, ".lock") == 0) {
            const std::string temp(n, temp_len);
            if (!temporary_live(dirfd, temp.c_str(), pid)) unlinkat(dirfd, n, 0);
        }
    }
    closedir(d);
}

// ---------------------------------------------------------------------------------------------
// Direct outputs: a FIFO waits a bounded time for its reader; the open end a check found is
// kept for the write, since closing it would end the reader's stream before any data.

constexpr int fifo_wait_seconds = 10;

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

std::string outputfile_reason(int err, const char* path)
{
    const std::string p = path != nullptr ? path : "";
    switch (err) {
        case ENOENT: {
            const std::string folder = folder_of(followed(p.c_str()));
            struct stat st;
            if (!p.empty() && stat(folder.c_str(), &st) != 0 && errno == ENOENT)
                return "the folder " + folder + " does not exist";
            return p.empty() ? "no file name" : "no such file or folder";
        }
        case ENOTDIR: return "a part of its path is not a folder";
        case EACCES:
        case EPERM: return "permission denied";
        case EISDIR: return "it is a folder";
        case ENOSPC: return "no space left on the device";
        case EDQUOT: return "the disk quota is used up";
        case EROFS: return "the file system is read-only";
        case EFBIG: return "the file would pass the file size limit";
        case ELOOP: return "its symbolic links go round in a loop";
        case EPIPE: return "the reader closed the pipe";
        case EIO: return "an input/output error";
        case ENAMETOOLONG: {
            const std::string t = followed(p.c_str());
            const long n = name_max_of(folder_of(t));
            if (long(name_of(t).size()) > n)
                return "the name is longer than the " + std::to_string(n) +
                       " bytes its folder allows";
            return "the path is longer than the system allows";
        }
        case ENXIO: {
            struct stat st;
            if (stat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "it is a socket";
            if (stat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
                return "no reader on the FIFO within " + std::to_string(fifo_wait_seconds) + " s";
            break;
        }
        default: break;
    }
    std::string s = std::strerror(err);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || s[1] < 'A' || s[1] > 'Z'))
        s[0] = char(s[0] - 'A' + 'a');
    return s;
}

void outputfile_report_open(const char* fn, const char* path, int err)
{
    report_failure("%s error: could not open %s for writing: %s.\n", fn, path,
                   outputfile_reason(err, path).c_str());
}

void outputfile_report_write(const char* fn, const char* path, int err)
{
    report_failure("%s error: could not write %s: %s.\n", fn, path,
                   outputfile_reason(err, path).c_str());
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

namespace {

// The path as the folder's canonical name and the entry's name, links of the entry followed;
// empty when the folder does not exist.
std::string canonical(const char* p)
{
    const std::string t = followed(p);
    char buf[PATH_MAX];
    if (realpath(folder_of(t).c_str(), buf) == nullptr) return std::string();
    return std::string(buf) + "/" + name_of(t);
}

}  // namespace

bool outputfile_same(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr) return false;
    struct stat sa, sb;
    const bool ea = stat(a, &sa) == 0, eb = stat(b, &sb) == 0;
    if (ea && eb) return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // Two outputs not written yet are the same file when they name the same entry.
    if (ea || eb) return false;
    const std::string ca = canonical(a);
    return !ca.empty() && ca == canonical(b);
}

void outputfile_ignore_sigpipe()
{
    signal(SIGPIPE, SIG_IGN);
    // A file size limit then fails the write (EFBIG) instead of killing the process.
    signal(SIGXFSZ, SIG_IGN);
}

}  // namespace fractallevelset
}  // namespace tovcuda

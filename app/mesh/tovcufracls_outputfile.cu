#include "app/mesh/tovcufracls_outputfile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tovcuda {
namespace fractallevelset {

namespace {

// The temporaries that exist now, where a signal handler can reach them: fixed storage and
// lock-free flags only, as the handler may run at any instruction.
constexpr int nslots = 8;
constexpr std::size_t slot_chars = PATH_MAX + 64;
char slot_path[nslots][slot_chars];
std::atomic<int> slot_state[nslots];  // 0 free, 1 being filled, 2 a live temporary
std::atomic<bool> handlers_installed{false};

extern "C" void remove_temporaries_and_die(int sig)
{
    for (int i = 0; i < nslots; ++i) {
        if (slot_state[i].load() == 2) unlink(slot_path[i]);
    }
    // The default action ends the process as the signal would have without us.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    raise(sig);
}

void install_handlers()
{
    if (handlers_installed.exchange(true)) return;
    const int sigs[] = {SIGINT, SIGTERM, SIGHUP};
    for (int sig : sigs) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0) continue;
        // A signal the caller ignores (nohup, a background job) stays ignored; one the caller
        // handles stays the caller's.
        if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO) != 0) continue;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof(sa));
        sa.sa_handler = remove_temporaries_and_die;
        sigemptyset(&sa.sa_mask);
        for (int s : sigs) sigaddset(&sa.sa_mask, s);
        sigaction(sig, &sa, nullptr);
    }
}

// Records a temporary for the signal handler; -1 when every slot is taken (the file is then
// still written, only not removed on a signal).
int register_temporary(const std::string& p)
{
    install_handlers();
    if (p.size() >= slot_chars) return -1;
    for (int i = 0; i < nslots; ++i) {
        int expected = 0;
        if (!slot_state[i].compare_exchange_strong(expected, 1)) continue;
        std::memcpy(slot_path[i], p.c_str(), p.size() + 1);
        slot_state[i].store(2);
        return i;
    }
    return -1;
}

void unregister_temporary(int slot)
{
    if (slot >= 0) slot_state[slot].store(0);
}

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
// is replaced and the link kept. A dangling link gives the path the link names.
std::string follow_links(const char* path)
{
    std::string p = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        char buf[PATH_MAX];
        const ssize_t n = readlink(p.c_str(), buf, sizeof(buf) - 1);
        if (n <= 0) return p;
        std::string t(buf, std::size_t(n));
        if (t[0] != '/') {
            std::string rel = folder_of(p);
            rel += "/";
            rel += t;
            t = rel;
        }
        p = t;
    }
    return p;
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

// How path is to be written: into a temporary beside target, or directly. False when it
// cannot be written at all.
struct plan {
    std::string target;
    bool direct = false;
    mode_t mode = 0666;
    bool replaces = false;  // an existing file, whose owner the new one keeps where it can
    uid_t uid = 0;
    gid_t gid = 0;
};

bool make_plan(const char* path, plan* out)
{
    if (path == nullptr || path[0] == '\0') return false;
    out->target = follow_links(path);
    struct stat st;
    const bool exists = stat(out->target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return false;
    // The process's own streams are written where they are: renaming over /dev/stdout's file
    // would leave the shell's redirection pointing at a removed file.
    const bool special = std::strncmp(path, "/dev/std", 8) == 0 ||
                         std::strncmp(path, "/dev/fd/", 8) == 0 ||
                         std::strncmp(path, "/proc/", 6) == 0;
    out->direct = special || (exists && !S_ISREG(st.st_mode));
    if (out->direct) return true;
    // A write-protected file is not replaced behind its owner's back.
    if (exists && access(out->target.c_str(), W_OK) != 0) return false;
    out->mode = exists ? mode_t(st.st_mode & 07777) : default_mode();
    out->replaces = exists;
    out->uid = exists ? st.st_uid : 0;
    out->gid = exists ? st.st_gid : 0;
    return true;
}

// A fresh temporary beside target, open; -1 when the folder does not take one.
int make_temporary(const std::string& target, std::string* name)
{
    // Long names are shortened so the temporary's own name stays within the 255 bytes a
    // folder entry may have.
    std::string base = name_of(target);
    if (base.size() > 200) base.resize(200);
    *name = folder_of(target) + "/." + base + ".tovcufracls-XXXXXX";
    return mkostemp(&(*name)[0], O_CLOEXEC);
}

}  // namespace

outputfile::outputfile(outputfile&& o) noexcept
    : fp_(o.fp_), buf_(o.buf_), target_(std::move(o.target_)), temp_(std::move(o.temp_)),
      mode_(o.mode_), slot_(o.slot_)
{
    o.fp_ = nullptr;
    o.buf_ = nullptr;
    o.temp_.clear();
    o.slot_ = -1;
}

outputfile& outputfile::operator=(outputfile&& o) noexcept
{
    if (this != &o) {
        abort();
        fp_ = o.fp_;
        buf_ = o.buf_;
        target_ = std::move(o.target_);
        temp_ = std::move(o.temp_);
        mode_ = o.mode_;
        slot_ = o.slot_;
        o.fp_ = nullptr;
        o.buf_ = nullptr;
        o.temp_.clear();
        o.slot_ = -1;
    }
    return *this;
}

bool outputfile::open(const char* path)
{
    abort();
    plan p;
    if (!make_plan(path, &p)) return false;
    target_ = p.target;
    mode_ = int(p.mode);
    int fd = -1;
    if (p.direct) {
        // Write-only: a FIFO opened read-write would never see its reader leave.
        fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } else {
        std::string name;
        fd = make_temporary(target_, &name);
        if (fd >= 0) {
            temp_ = name;
            slot_ = register_temporary(temp_);
            // Only a privileged process can give the file away; for others this fails and
            // the file is theirs, as a file they create always is.
            if (p.replaces) (void)!fchown(fd, p.uid, p.gid);
        }
    }
    if (fd < 0) return false;
    fp_ = fdopen(fd, "wb");
    if (fp_ == nullptr) {
        ::close(fd);
        release();
        return false;
    }
    static const std::size_t bufsize = std::size_t(1) << 20;
    buf_ = new (std::nothrow) char[bufsize];
    if (buf_ != nullptr) std::setvbuf(fp_, buf_, _IOFBF, bufsize);
    return true;
}

bool outputfile::commit()
{
    if (fp_ == nullptr) return false;
    bool ok = std::fflush(fp_) == 0 && std::ferror(fp_) == 0;
    const int fd = fileno(fp_);
    if (ok && !temp_.empty()) {
        // A file system that cannot sync a file (EINVAL) has nothing more to give us.
        ok = fchmod(fd, mode_t(mode_)) == 0;
        if (ok && fsync(fd) != 0 && errno != EINVAL) ok = false;
    }
    ok = std::fclose(fp_) == 0 && ok;
    fp_ = nullptr;
    delete[] buf_;
    buf_ = nullptr;
    if (temp_.empty()) return ok;
    if (ok) ok = std::rename(temp_.c_str(), target_.c_str()) == 0;
    if (ok) {
        // The rename itself reaches the disk with the folder.
        const int dfd = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            ::close(dfd);
        }
        temp_.clear();
    }
    release();
    return ok;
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
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    unregister_temporary(slot_);
    slot_ = -1;
}

bool outputfile_check(const char* path)
{
    plan p;
    if (!make_plan(path, &p)) return false;
    // Opening a FIFO would wait for its reader; a device or stream is tried when written.
    if (p.direct) return access(path, W_OK) == 0;
    std::string name;
    const int fd = make_temporary(p.target, &name);
    if (fd < 0) return false;
    ::close(fd);
    unlink(name.c_str());
    return true;
}

namespace {

// The path as the folder's canonical name and the entry's name, links of the entry followed;
// empty when the folder does not exist.
std::string canonical(const char* p)
{
    const std::string t = follow_links(p);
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

#include "app/mesh/tovcufracls_outputparts.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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

}  // namespace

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
// Temporaries: ".<name>.tovcufracls-<pid>-XXXXXX", <name> cut so the whole fits the folder.

namespace {

const char temp_tag[] = ".tovcufracls-";
constexpr std::size_t pid_room = 10;  // digits kept free whatever this run's pid
constexpr std::size_t random_chars = 6;

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace fractallevelset
}  // namespace tovcuda

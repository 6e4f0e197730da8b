#include "app/mesh/tovcufracls_roundwriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace tovcuda {
namespace fractallevelset {

namespace {

// Blocks start at multiples of this in memory and in the file, as writes past the page cache
// need (the page size, a multiple of every disk's logical block).
constexpr std::size_t block_align = 4096;
// How much is handed to the page cache before its disk writes are started.
constexpr off_t writeback_step = off_t(32) << 20;

}  // namespace

roundwriter::roundwriter(FILE* f) : f_(f)
{
    // A named regular file is sent on to the disk as it is written, so that the output's
    // closing sync finds little left to do; a device, a pipe or an unnamed spool is not.
    struct stat st;
    const int fd = fileno(f);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink == 0) return;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    const int flags = fcntl(fd, F_GETFL);
    if (at < 0 || flags < 0) return;
    fd_ = fd;
    synced_ = at;
    // Blocks of its own where the stream starts at a block boundary with nothing of the
    // caller's left in f's buffer, and no append moves the writes elsewhere.
    if (at % off_t(block_align) != 0 || ftello(f) != at || (flags & O_APPEND) != 0) return;
    own_.reset(new (std::nothrow) char[block_bytes + block_align]);
    if (!own_) return;  // through f: the same bytes
    const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(own_.get());
    block_ = own_.get() + (block_align - p % block_align) % block_align;
}

roundwriter::~roundwriter()
{
    if (threaded_) {
        {
            std::lock_guard<std::mutex> l(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    if (direct_) set_direct(false);  // the file goes back to its owner as it came
}

void roundwriter::head(const void* p, std::size_t n)
{
    assert(block_ != nullptr && n <= block_bytes - used_);
    std::memcpy(block_ + used_, p, n);
    used_ += n;
}

bool roundwriter::await(int set)
{
    if (!threaded_) return err_ == 0;
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return set_ != set; });
    return err_ == 0;
}

bool roundwriter::give(int set, const piecebuffer* pieces, long n)
{
    start();
    if (!threaded_) {
        if (err_ == 0) err_ = write_round(pieces, n);
        return err_ == 0;
    }
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return set_ < 0; });
    if (err_ != 0) return false;
    set_ = set;
    pieces_ = pieces;
    n_ = n;
    cv_.notify_all();
    return true;
}

bool roundwriter::drain()
{
    if (!threaded_) return err_ == 0;
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return set_ < 0; });
    return err_ == 0;
}

bool roundwriter::tail(const char** p, std::size_t* n)
{
    assert(block_ != nullptr);
    if (direct_) set_direct(false);
    // f has had nothing since it was handed over: placing it after the blocks is all it needs.
    errno = 0;
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    if (at < 0 || fseeko(f_, at, SEEK_SET) != 0) {
        std::lock_guard<std::mutex> l(m_);
        err_ = errno != 0 ? errno : EIO;
        return false;
    }
    *p = block_;
    *n = used_;
    return true;
}

int roundwriter::error()
{
    std::lock_guard<std::mutex> l(m_);
    return err_;
}

void roundwriter::start()
{
    if (tried_) return;
    tried_ = true;
    try {
        thread_ = std::thread([this] { loop(); });
        threaded_ = true;
    } catch (...) {
        threaded_ = false;  // no thread to be had: the same bytes, without the overlap
    }
}

void roundwriter::loop()
{
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
        cv_.wait(l, [&] { return set_ >= 0 || stop_; });
        if (set_ < 0) return;
        const piecebuffer* pieces = pieces_;
        const long n = n_;
        const bool failed = err_ != 0;
        l.unlock();
        const int err = failed ? 0 : write_round(pieces, n);
        l.lock();
        // Under the lock, so that the caller sees the error together with the free set.
        if (err_ == 0) err_ = err;
        set_ = -1;
        cv_.notify_all();
    }
}

// The pieces in order; 0, or the errno of the write that failed.
int roundwriter::write_round(const piecebuffer* pieces, long n)
{
    for (long k = 0; k < n; ++k) {
        const char* p = pieces[k].bytes.get();
        std::size_t left = pieces[k].len;
        if (block_ == nullptr) {
            errno = 0;
            if (left > 0 && std::fwrite(p, 1, left, f_) != left) return errno != 0 ? errno : EIO;
            continue;
        }
        while (left > 0) {
            const std::size_t take = left < block_bytes - used_ ? left : block_bytes - used_;
            std::memcpy(block_ + used_, p, take);
            used_ += take;
            p += take;
            left -= take;
            if (used_ == block_bytes) {
                const int err = write_block();
                if (err != 0) return err;
            }
        }
    }
    if (block_ == nullptr) start_writeback();
    return 0;
}

// The full block at the descriptor; 0, or the errno of the write that failed.
int roundwriter::write_block()
{
    if (!tried_direct_) {
        tried_direct_ = true;
        set_direct(true);
    }
    const char* p = block_;
    std::size_t left = block_bytes;
    while (left > 0) {
        errno = 0;
        const ssize_t w = ::write(fd_, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (direct_ && w != ssize_t(left)) {
            // Refused or cut short past the page cache (a file system without it, a size
            // limit inside the block): plain writes from here on, which tell the reason.
            set_direct(false);
            if (w > 0) {
                p += w;
                left -= std::size_t(w);
            }
            continue;
        }
        if (w <= 0) return w < 0 && errno != 0 ? errno : EIO;
        p += w;
        left -= std::size_t(w);
    }
    used_ = 0;
    start_writeback();
    return 0;
}

void roundwriter::set_direct(bool on)
{
    const int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0 && fcntl(fd_, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0) {
        direct_ = on;
    } else {
        direct_ = false;  // never retried: a write that still fails reports its reason
    }
}

// Starts the disk writes of what the page cache has been handed since the last start, in large
// steps; a hint only (a failure shows at the output's sync).
void roundwriter::start_writeback()
{
    if (fd_ < 0 || direct_) return;
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    if (at - synced_ < writeback_step) return;
    sync_file_range(fd_, synced_, at - synced_, SYNC_FILE_RANGE_WRITE);
    synced_ = at;
}

}  // namespace fractallevelset
}  // namespace tovcuda

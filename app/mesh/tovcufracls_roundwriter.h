#ifndef TOVCUFRACLS_ROUNDWRITER_H
#define TOVCUFRACLS_ROUNDWRITER_H

// The output side of the streamed STL writer: rounds of formatted pieces written to the file in
// order, on a thread of its own, while the caller formats the next round into its other set of
// buffers (without a thread each round is written in line). A named regular file that the
// stream starts at a block boundary takes the bytes from the writer's own aligned 8 MiB blocks,
// written past the page cache where the file system allows (else as plain writes, whose disk
// writes are started as they go); any other file (a device, a pipe, an unnamed spool, a stream
// of the caller's own) is written through its FILE.

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace tovcuda {
namespace fractallevelset {

// Formatted bytes: the first len of bytes.
struct piecebuffer {
    std::unique_ptr<char[]> bytes;
    std::size_t len;
};

// The file is the writer's from the first round given until drain() (then tail(), when
// blocked()) returns; the caller writes to f before and after only. A failed write is kept
// (its errno) and every later round is dropped; the caller reports it. The destructor waits for
// the round in hand, so f and the pieces given must outlive the writer.
class roundwriter {
public:
    explicit roundwriter(FILE* f);
    ~roundwriter();
    roundwriter(const roundwriter&) = delete;
    roundwriter& operator=(const roundwriter&) = delete;

    // Whether the file takes its bytes in the writer's blocks: the stream's opening bytes then
    // go through head(), its last ones out of tail().
    bool blocked() const { return block_ != nullptr; }
    // Before the first round, with blocked(): the n bytes at p (at most a block) open the file.
    void head(const void* p, std::size_t n);
    // Waits until the buffers of set are not being written (so they may be refilled). False
    // once a write has failed.
    bool await(int set);
    // Writes pieces[0 .. n - 1] of set once the round before has been written; the pieces
    // stay untouched until await(set) or drain() returns. False once a write has failed.
    bool give(int set, const piecebuffer* pieces, long n);
    // Waits for the round in hand; false when any write failed.
    bool drain();
    // After drain(), with blocked(): *p and *n get the bytes not yet written (less than a
    // block), and f is the caller's again, placed after the bytes written. False (error() says
    // why) when the file cannot be placed.
    bool tail(const char** p, std::size_t* n);
    // The errno of the failed write (0: none failed).
    int error();

    static constexpr std::size_t block_bytes = std::size_t(8) << 20;

private:
    void start();
    void loop();
    int write_round(const piecebuffer* pieces, long n);
    int write_block();
    void set_direct(bool on);
    void start_writeback();

    FILE* f_;
    int fd_ = -1;                  // the file's descriptor when its writes go out early
    off_t synced_ = 0;             // where the writes last sent on to the disk end
    std::unique_ptr<char[]> own_;  // the block's storage, over-allocated for its alignment
    char* block_ = nullptr;        // an aligned block of block_bytes, or null: through f
    std::size_t used_ = 0;         // bytes in the block
    bool direct_ = false;          // the descriptor bypasses the page cache now
    bool tried_direct_ = false;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    int set_ = -1;  // the set being written, -1 none
    const piecebuffer* pieces_ = nullptr;
    long n_ = 0;
    int err_ = 0;
    bool stop_ = false;
    bool tried_ = false;
    bool threaded_ = false;
};

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

// The STL file of mode 1 written by all processes with MPI-IO, each at its own offsets.

#include "app/dist/tovcufracls_dist.h"
#include "app/dist/tovcufracls_dist_mpiwrite.h"

#include <mpi.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "app/mesh/tovcufracls_meshio.h"
#include "app/mesh/tovcufracls_meshstream.h"
#include "app/mesh/tovcufracls_outputfile.h"
#include "app/mesh/tovcufracls_stllayout.h"
#include "app/util/tovcufracls_memory.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/tovcu_cputhreading.h"
#include "gpulib/tovcu_portability.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// The writer of one STL file by all processes. Binary STL: each process's facets go straight
// to their place (after the facets before), through a stream whose writes are MPI-IO writes;
// process 0 also writes the header with the whole count. ASCII STL: the text lengths are known
// only once formatted, so each process holds its text until a scan of the lengths gives its
// place: in memory up to the stream's budget, past it in a spool file of the node's temporary
// folder (read back in order when placed). Every process runs the same writer of the mesh layer and
// drops what is not its own (the header, the closing line), so the bytes are the single process's.
// Every write has an explicit offset and ends on a multiple of the piece size where it can (the
// file system's stripe, as the hints ask for it), so no two processes write into one stripe at once
// but where their shares meet.
class mpistl : public trianglesink {
public:
    // ASCII text past budget bytes (whole blocks of the piece size) goes to the spool.
    mpistl(const char* path, bool binary, int verbosity, std::size_t budget)
        : path_(path), binary_(binary), verbosity_(verbosity),
          fn_(binary ? "save_binarystl" : "save_stl"), text_blocks_(budget / piece_size)
    {
    }
    ~mpistl() override
    {
        writer_.reset();
        if (f_ != nullptr) std::fclose(f_);
        if (opened_) MPI_File_close(&fh_);
        if (spool_ >= 0) ::close(spool_);
    }
    mpistl(const mpistl&) = delete;
    mpistl& operator=(const mpistl&) = delete;

    bool begin(long ntris) override { return counted(true, ntris); }
    bool put(const float* tris, long n) override
    {
        const double t = MPI_Wtime();
        const bool ok = writer_->put(tris, n) && !spool_failed_;
        writing_ += MPI_Wtime() - t;
        return ok;
    }

    // After the stream (ran: it succeeded on this process). Every process calls it; they meet
    // at the count (when the stream failed before it) and at the end of the writes.
    int close(bool ran)
    {
        if (!begun_) counted(false, 0);
        if (!ready_) return tovcu_failure;
        const double closing = MPI_Wtime();
        const double filling = closing - counted_at_;
        bool ok = ran && writer_->finish() == tovcu_success;
        writer_.reset();
        ok = ok && !spool_failed_;
        if (f_ != nullptr) {
            ok = std::fclose(f_) == 0 && ok;
            f_ = nullptr;
        }
        if (binary_) {
            if (ok && !flush_piece()) {
                report_failure("%s error: could not write %s.\n", fn_, path_);
                ok = false;
            }
        } else {
            ok = place_text(ok) && ok;
        }
        bool all = dist_agree(ok);
        // Sync and close are collective: every process takes part whatever happened.
        const bool synced = MPI_File_sync(fh_) == MPI_SUCCESS;
        opened_ = false;
        const bool closed = MPI_File_close(&fh_) == MPI_SUCCESS;
        if (all) {
            if (!(synced && closed)) report_failure("%s error: could not write %s.\n", fn_, path_);
            all = dist_agree(synced && closed);
        }
        bool committed = true;
        if (rank_ == 0) {
            if (all) {
                committed = file_.commit();
                if (!committed) report_failure("%s error: could not write %s.\n", fn_, path_);
            } else {
                file_.abort();
            }
        }
        const bool done = all && dist_agree(committed);
        if (verbosity_ > 1) {
            // The phases' longest times over the processes: the count (with the exchange), the
            // fill with its writes, and the writing alone (the writer's share of the fill,
            // then the closing writes, sync and rename).
            // The balance: the longest count and fill over their means.
            double mine[3] = {count_done_ - start_, filling, writing_ + (MPI_Wtime() - closing)};
            double most[3] = {0.0, 0.0, 0.0}, sum[3] = {0.0, 0.0, 0.0};
            MPI_Reduce(mine, most, 3, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
            MPI_Reduce(mine, sum, 3, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
            if (rank_ == 0) {
                progress_hide();
                std::printf(
                    "debug: %d processes: counting %.3f s, filling %.3f s, writing "
                    "%.3f s; longest over mean: counting %.2f, filling %.2f; %s\n",
                    size_, most[0], most[1], most[2], most[0] / std::max(sum[0] / size_, 1e-9),
                    most[1] / std::max(sum[1] / size_, 1e-9),
                    kept_ ? "every value kept by the count"
                          : "values sampled again where the count kept none");
            }
        }
        return done ? int(tovcu_success) : int(tovcu_failure);
    }
    long total() const { return total_; }
    // Whether the fill read every cell's values from the count (for the debug line).
    void set_kept(bool kept) { kept_ = kept; }

private:
    // The count's boundary: every process's count, its place, the shared temporary opened.
    bool counted(bool ok, long ntris)
    {
        begun_ = true;
        count_done_ = MPI_Wtime();  // before the wait for the others
        if (!dist_agree(ok)) return false;
        counted_at_ = MPI_Wtime();
        long before = 0;
        MPI_Exscan(&ntris, &before, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
        if (rank_ == 0) before = 0;  // the scan leaves the first process's value undefined
        total_ = dist_sum(ntris);
        if (rank_ == 0 && verbosity_ > 0) {
            progress_hide();
            std::printf("marchingtets_gpu: triangle count = %ld\n", total_);
        }
        // Process 0 makes the temporary (the output file's naming and its rename rules).
        bool made = true;
        if (rank_ == 0) {
            made = file_.open(path_);
            if (!made) {
                report_failure("%s error: could not open %s for writing.\n", fn_, path_);
            } else if (file_.temporary().empty()) {
                report_failure(
                    "%s error: %s is not a regular file; several processes write "
                    "only regular files.\n",
                    fn_, path_);
                file_.abort();
                made = false;
            }
        }
        if (!dist_agree(made)) return false;
        std::string name = rank_ == 0 ? file_.temporary() : std::string();
        int len = int(name.size());
        MPI_Bcast(&len, 1, MPI_INT, 0, MPI_COMM_WORLD);
        name.resize(std::size_t(len));
        MPI_Bcast(&name[0], len, MPI_CHAR, 0, MPI_COMM_WORLD);
        MPI_Info info = write_hints();
        const int rc = MPI_File_open(MPI_COMM_WORLD, name.c_str(), MPI_MODE_WRONLY, info, &fh_);
        if (info != MPI_INFO_NULL) MPI_Info_free(&info);
        if (rc != MPI_SUCCESS)
            report_failure("%s error: could not open %s for writing.\n", fn_, path_);
        if (!dist_agree(rc == MPI_SUCCESS)) {
            if (rc == MPI_SUCCESS) MPI_File_close(&fh_);
            if (rank_ == 0) file_.abort();
            return false;
        }
        opened_ = true;
        ready_ = true;
        const bool last = rank_ == size_ - 1;
        if (binary_) {
            skip_ = rank_ == 0 ? 0 : stl_binary_header_bytes;
            base_ = rank_ == 0 ? 0 : stl_binary_header_bytes + stl_binary_record_bytes * before;
            piece_at_ = base_;
        } else {
            skip_ = rank_ == 0 ? 0 : stl_ascii_opening_bytes;
            tail_ = last ? 0 : stl_ascii_closing_bytes;
        }
        // The stream is unbuffered: its bytes go straight to this process's own pieces.
        piece_.reset(binary_ ? new (std::nothrow) char[piece_size] : nullptr);
        cookie_io_functions_t io = {nullptr, &mpistl::cookie_write, nullptr, nullptr};
        if (!binary_ || piece_ != nullptr) f_ = fopencookie(this, "w", io);
        if (f_ == nullptr || std::setvbuf(f_, nullptr, _IONBF, 0) != 0) {
            report_failure("%s error: could not write %s.\n", fn_, path_);
            return false;
        }
        writer_ = meshstream_make(meshfile_stl, binary_, f_, path_,
                                  tovcuda::util::tovcpu_usable_cores());
        // The header carries the whole count; every process checks it alike.
        return writer_ != nullptr && writer_->begin(total_);
    }

    // Hints for a parallel file system; ignored where they do not apply. Stripes of the piece
    // size, as many as there are nodes (each writes its own share); every process writes its
    // own large contiguous pieces, so the collective buffering would only add copies.
    static MPI_Info write_hints()
    {
        MPI_Info info = MPI_INFO_NULL;
        if (MPI_Info_create(&info) != MPI_SUCCESS) return MPI_INFO_NULL;
        const std::string factor = std::to_string(dist_nodes());
        const std::string unit = std::to_string(piece_size);
        MPI_Info_set(info, "striping_factor", factor.c_str());
        MPI_Info_set(info, "striping_unit", unit.c_str());
        MPI_Info_set(info, "romio_cb_write", "disable");
        return info;
    }

    bool write_at(long offset, const char* data, std::size_t n)
    {
        while (n > 0) {
            const std::size_t piece = n < dist_max_piece ? n : dist_max_piece;
            MPI_Status st;
            int done = 0;
            if (MPI_File_write_at(fh_, MPI_Offset(offset), data, int(piece), MPI_BYTE, &st) !=
                    MPI_SUCCESS ||
                MPI_Get_count(&st, MPI_BYTE, &done) != MPI_SUCCESS || done != int(piece)) {
                return false;
            }
            offset += long(piece);
            data += piece;
            n -= piece;
        }
        return true;
    }

    // The end of the piece that holds file offset at: the next multiple of the piece size.
    static long piece_end(long at) { return (at / long(piece_size) + 1) * long(piece_size); }

    // Binary: the buffered bytes to their place.
    bool flush_piece()
    {
        if (piece_len_ == 0) return true;
        if (!write_at(piece_at_, piece_.get(), piece_len_)) return false;
        piece_at_ += long(piece_len_);
        piece_len_ = 0;
        return true;
    }

    // Binary: into the piece buffer, written whenever it reaches the end of its piece.
    bool take_binary(const char* buf, std::size_t n)
    {
        while (n > 0) {
            const std::size_t room = std::size_t(piece_end(piece_at_) - piece_at_) - piece_len_;
            const std::size_t k = std::min(n, room);
            std::memcpy(piece_.get() + piece_len_, buf, k);
            piece_len_ += k;
            buf += k;
            n -= k;
            if (k == room && !flush_piece()) return false;
        }
        return true;
    }

    // ASCII: appended to the held text, in blocks of the piece size, then to the spool.
    bool take_text(const char* buf, std::size_t n)
    {
        while (n > 0) {
            const bool full = text_.empty() || text_last_ == piece_size;
            if (full && (spool_ >= 0 || text_.size() >= text_blocks_)) return take_spool(buf, n);
            if (full) {
                text_.emplace_back(new (std::nothrow) char[piece_size]);
                text_last_ = 0;
                if (text_.back() == nullptr) {
                    text_.pop_back();
                    errno = ENOMEM;
                    return false;
                }
            }
            const std::size_t k = std::min(n, piece_size - text_last_);
            std::memcpy(text_.back().get() + text_last_, buf, k);
            text_last_ += k;
            buf += k;
            n -= k;
        }
        return true;
    }

    // The node's temporary folder: TMPDIR, else /tmp.
    static std::string spool_folder()
    {
        const char* dir = std::getenv("TMPDIR");
        return dir != nullptr && dir[0] != '\0' ? std::string(dir) : std::string("/tmp");
    }

    // ASCII past the memory's share: appended to the spool, made at the first byte and unlinked
    // at once, so no exit leaves it behind. A failure is reported here, with its reason, and
    // the rest of the text is dropped (the stream then stops at put), so the writer of the mesh
    // layer does not report the output as what failed.
    bool take_spool(const char* buf, std::size_t n)
    {
        if (spool_failed_) return true;
        if (spool_ < 0) {
            std::string name = spool_folder() + "/.tovcufracls-spool-XXXXXX";
            spool_ = ::mkstemp(&name[0]);
            if (spool_ < 0) return spool_failure("make a", name.c_str());
            ::unlink(name.c_str());
        }
        while (n > 0) {
            const ssize_t k = ::write(spool_, buf, n);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return spool_failure("write the", nullptr);
            spooled_ += long(k);
            buf += k;
            n -= std::size_t(k);
        }
        return true;
    }
    bool spool_failure(const char* what, const char* name)
    {
        const int err = errno != 0 ? errno : EIO;
        const std::string folder = spool_folder();
        report_failure("%s error: could not %s spool file in %s: %s.\n", fn_, what, folder.c_str(),
                       outputfile_reason(err, name != nullptr ? name : folder.c_str()).c_str());
        spool_failed_ = true;
        return true;
    }

    static ssize_t cookie_write(void* cookie, const char* buf, std::size_t n)
    {
        mpistl* s = static_cast<mpistl*>(cookie);
        std::size_t used = 0;
        if (s->pos_ < s->skip_) {
            used = std::min(n, std::size_t(s->skip_ - s->pos_));
            s->pos_ += long(used);
        }
        errno = 0;
        const bool ok = s->binary_ ? s->take_binary(buf + used, n - used)
                                   : s->take_text(buf + used, n - used);
        if (!ok) {
            if (errno == 0) errno = EIO;
            return -1;
        }
        s->pos_ += long(n - used);
        return ssize_t(n);
    }

    // ASCII: the held text, less what is not this process's, to its place, from a scan of the
    // lengths. Every process takes part in the scan, ok or not.
    bool place_text(bool ok)
    {
        const long held = memory_bytes() + spooled_;
        long mine = ok ? std::max(held - tail_, 0L) : 0;
        long before = 0;
        MPI_Exscan(&mine, &before, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
        if (rank_ == 0) before = 0;
        if (!ok) return false;
        // Pieces that end on the file's piece boundaries: straight from a block that holds one
        // whole, else gathered from the blocks and the spool.
        const long inmemory = memory_bytes();
        for (long at = 0; at < mine;) {
            const long end = std::min(piece_end(before + at) - before, mine);
            const std::size_t n = std::size_t(end - at);
            const std::size_t b = std::size_t(at / long(piece_size));
            const std::size_t o = std::size_t(at % long(piece_size));
            const bool whole = end <= inmemory && o + n <= piece_size;
            if (!(whole ? write_at(before + at, text_[b].get() + o, n)
                        : gather(at, n, inmemory) && write_at(before + at, piece_.get(), n))) {
                report_failure("%s error: could not write %s.\n", fn_, path_);
                return false;
            }
            // A block once written is given back.
            const std::size_t done = std::min(std::size_t(end / long(piece_size)), text_.size());
            for (std::size_t k = 0; k < done; ++k) text_[k].reset();
            at = end;
        }
        text_.clear();
        return true;
    }

    long memory_bytes() const
    {
        return text_.empty() ? 0 : long(text_.size() - 1) * long(piece_size) + long(text_last_);
    }

    // The held text's bytes [at, at + n) into the piece buffer: the blocks' part, then the
    // spool's (its first byte is the text's byte inmemory).
    bool gather(long at, std::size_t n, long inmemory)
    {
        if (piece_ == nullptr) piece_.reset(new (std::nothrow) char[piece_size]);
        if (piece_ == nullptr || n > piece_size) return false;
        std::size_t got = 0;
        while (got < n && at < inmemory) {
            const std::size_t o = std::size_t(at % long(piece_size));
            const std::size_t k = std::min({n - got, piece_size - o, std::size_t(inmemory - at)});
            std::memcpy(piece_.get() + got, text_[std::size_t(at / long(piece_size))].get() + o, k);
            got += k;
            at += long(k);
        }
        while (got < n) {
            const ssize_t k = ::pread(spool_, piece_.get() + got, n - got, off_t(at - inmemory));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            got += std::size_t(k);
            at += long(k);
        }
        return true;
    }

    const char* path_;
    bool kept_ = false;
    bool binary_;
    int verbosity_;
    const char* fn_;
    outputfile file_;  // process 0: the temporary and its rename
    MPI_File fh_ = MPI_FILE_NULL;
    bool opened_ = false;
    bool begun_ = false;
    bool ready_ = false;  // the count's boundary passed and the file is open everywhere
    FILE* f_ = nullptr;   // what the mesh layer's writer writes to
    std::unique_ptr<meshstream> writer_;
    // The writes' piece: large, and a multiple of every usual stripe.
    static constexpr std::size_t piece_size = std::size_t(16) << 20;
    std::unique_ptr<char[]> piece_;              // binary: the bytes of the piece being filled
    std::size_t piece_len_ = 0;                  // of which held
    long piece_at_ = 0;                          // and their file offset
    std::vector<std::unique_ptr<char[]>> text_;  // ASCII: the held text, in blocks
    std::size_t text_last_ = 0;                  // bytes of the last block
    std::size_t text_blocks_;                    // blocks held in memory at most
    int spool_ = -1;                             // ASCII past them: the unlinked spool
    long spooled_ = 0;                           // and its bytes
    std::atomic<bool> spool_failed_{false};      // set on the writer's thread
    long total_ = 0;
    long skip_ = 0;  // leading bytes of the writer's output that are not this process's
    long tail_ = 0;  // and trailing ones (ASCII)
    long base_ = 0;  // binary: file offset of this process's first byte
    long pos_ = 0;   // bytes the writer has written
    const int rank_ = dist_rank();
    const int size_ = dist_processes();
    double start_ = MPI_Wtime();
    double count_done_ = 0.0;
    double counted_at_ = 0.0;
    double writing_ = 0.0;  // seconds in the writer, on the thread that hands it the facets
};

// The ASCII text a process holds in memory before it spools: the stream's budget, or, where the
// pipeline sizes that from the memory available (0), an eighth of what is available on the node
// shared by its processes (the kept values take up to half), else the default chunk's 1 GiB.
std::size_t text_budget(std::size_t chunkbytes)
{
    if (chunkbytes > 0) return chunkbytes;
    const double available = memory_available_bytes();
    if (available <= 0.0) return std::size_t(1) << 30;
    const int nodes = dist_nodes() > 0 ? dist_nodes() : 1;
    const double share = available / 8.0 / double(std::max(1, dist_processes() / nodes));
    return std::size_t(share);
}

}  // namespace

int dist_stream_stl(const marchingtet_pars& pars, const char* path, bool binarystl, int nblockdiv,
                    int nthreads, int verbosity, std::size_t chunkbytes, long* facets)
{
    const long p = mt_launch_threads(pars, nblockdiv, nthreads);  // 0: the stream reports it
    mpistl sink(path, binarystl, verbosity, text_budget(chunkbytes));
    mt_streamstats stats;
    int status = marchingtets_stream(pars, &sink, nblockdiv, nthreads, verbosity, chunkbytes,
                                     dist_range(p), &stats, dist_split());
    sink.set_kept(stats.kept);
    status = sink.close(status == tovcu_success);
    *facets = sink.total();
    return status;
}

}  // namespace fractallevelset
}  // namespace tovcuda

#include "app/mesh/tovcufracls_meshstream.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/cell/tovcufracls_tetrahedron.h"
#include "app/mesh/tovcufracls_meshbytes.h"
#include "app/mesh/tovcufracls_outputfile.h"
#include "app/mesh/tovcufracls_roundwriter.h"
#include "app/mesh/tovcufracls_stllayout.h"
#include "app/mesh/tovcufracls_stlwriter.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/cuvec3f.h"
#include "gpulib/tovcu_cputhreading.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

int hardware_workers()
{
    // The cores the process was given (affinity, quota), as the CPU device takes them.
    return tovcuda::util::tovcpu_usable_cores();
}

// Records gathered in a large buffer and handed to a file in few writes. A failed write is
// remembered and later records are dropped; the owner decides what the failure means.
class blockwriter {
public:
    explicit blockwriter(FILE* f) : file_(f)
    {
        buf_ = new (std::nothrow) char[large_size];
        heap_ = buf_ != nullptr;
        if (heap_) {
            cap_ = large_size;
        } else {
            buf_ = small_;
            cap_ = small_size;
        }
    }
    ~blockwriter()
    {
        if (heap_) delete[] buf_;
    }
    blockwriter(const blockwriter&) = delete;
    blockwriter& operator=(const blockwriter&) = delete;

    // Room for at least bytes (at most record_max) more; flushes when needed.
    char* reserve(std::size_t bytes)
    {
        if (cap_ - len_ < bytes) flush();
        return buf_ + len_;
    }
    // Marks the bytes written since reserve() as part of the buffer.
    void commit(char* end) { len_ = std::size_t(end - buf_); }
    // Writes the buffer to the file; false once any write has failed.
    bool flush()
    {
        if (len_ > 0 && ok_) {
            errno = 0;
            ok_ = std::fwrite(buf_, 1, len_, file_) == len_;
            if (!ok_) err_ = errno != 0 ? errno : EIO;
        }
        len_ = 0;
        return ok_;
    }
    bool ok() const { return ok_; }
    // The errno of the failed write.
    int error() const { return err_; }

    static constexpr std::size_t record_max = 256;

private:
    static constexpr std::size_t large_size = std::size_t(1) << 20;
    static constexpr std::size_t small_size = 4096;  // when the large one cannot be had

    FILE* file_;
    char* buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
    bool heap_;
    bool ok_ = true;
    int err_ = 0;
    char small_[small_size];
};

// The shared failure bookkeeping: the first failure prints the writer's one line, later ones
// nothing.
class streambase : public meshstream {
protected:
    streambase(const char* fn, FILE* f, const char* path) : fn_(fn), f_(f), path_(path) {}

    // Called right after the failed call, whose errno says why.
    bool fail_write()
    {
        const int err = errno != 0 ? errno : EIO;
        if (ok_) outputfile_report_write(fn_, path_.c_str(), err);
        ok_ = false;
        return false;
    }
    bool write(const void* p, std::size_t n)
    {
        if (!ok_) return false;
        errno = 0;
        if (n > 0 && std::fwrite(p, 1, n, f_) != n) return fail_write();
        return true;
    }
    int flush_file()
    {
        errno = 0;
        if (ok_ && (std::fflush(f_) != 0 || std::ferror(f_) != 0)) fail_write();
        return ok_ ? int(tovcu_success) : int(tovcu_failure);
    }

    const char* fn_;
    FILE* f_;
    std::string path_;
    bool ok_ = true;
};

// Facets per piece: the run shared by the workers, from 1024 (a thread's start is worth it) to
// piece_max (the buffers' size).
constexpr long piece_max = 16384;
long piece_size(long n, int workers)
{
    const long each = (n + workers - 1) / workers;
    if (each < 1024) return 1024;
    return each > piece_max ? piece_max : each;
}

// Runs format(k) for the pieces k = 0 .. w - 1, on up to w threads, this one included; pieces
// whose thread cannot be started are formatted here.
template <typename F>
void format_pieces(long w, F format)
{
    std::vector<std::thread> helpers;
    long k = 1;
    for (; k < w; ++k) {
        try {
            helpers.emplace_back(format, k);
        } catch (...) {
            break;  // no more threads: this one formats the rest
        }
    }
    format(0);
    for (long r = k; r < w; ++r) format(r);
    for (auto& t : helpers) t.join();
}

// ---------------------------------------------------------------------------------------------
// STL, ASCII and binary: runs are cut into pieces formatted by several threads, each into its
// own buffer, and written in order. Binary knows its count before the first facet, so its
// header is final at once.

inline char* ascii_facet(char* dst, const float* v)
{
    return stl_format_facet(dst, triangle_from_floats(v).normal(), v);
}

inline char* binary_record(char* dst, const float* v)
{
    unsigned char* p = reinterpret_cast<unsigned char*>(dst);
    const cuvec3f nrm = triangle_from_floats(v).normal();
    p = put_f32le(p, nrm.x);
    p = put_f32le(p, nrm.y);
    p = put_f32le(p, nrm.z);
    for (int q = 0; q < 9; ++q) p = put_f32le(p, v[q]);
    *p++ = 0;
    *p++ = 0;
    return reinterpret_cast<char*>(p);
}

class stlstream : public streambase {
public:
    stlstream(FILE* f, const char* path, int workers, bool binary)
        : streambase(binary ? "save_binarystl" : "save_stl", f, path),
          workers_(workers < 1 ? 1 : workers), binary_(binary), out_(f)
    {
    }
    bool begin(long ntris) override
    {
        if (!binary_) return opening(stl_ascii_opening, stl_ascii_opening_bytes);
        if (ntris > long(UINT32_MAX)) {
            report_failure("%s error: %ld facets do not fit a binary STL.\n", fn_, ntris);
            ok_ = false;
            return false;
        }
        unsigned char header[stl_binary_header_bytes];
        std::memset(header, 0, sizeof(header));
        // The title is a fixed 80 bytes, not a string: no terminating zero is wanted.
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
        std::memcpy(header, stl_binary_title, sizeof(stl_binary_title) - 1);
        put_u32le(header + stl_binary_title_bytes, uint32_t(ntris));
        return opening(header, sizeof(header));
    }
    bool put(const float* tris, long n) override
    {
        // Lambdas, not the functions themselves: a type of its own for each layout, so each
        // piece loop inlines its facet.
        if (binary_) {
            return put_pieces(tris, n, stl_binary_record_bytes,
                              [](char* dst, const float* v) { return binary_record(dst, v); });
        }
        return put_pieces(tris, n, stl_facet_maxchars,
                          [](char* dst, const float* v) { return ascii_facet(dst, v); });
    }
    int finish() override
    {
        if (ok_ && !out_.drain()) write_failed();
        if (ok_ && out_.blocked()) {
            const char* rest = nullptr;
            std::size_t n = 0;
            if (out_.tail(&rest, &n)) {
                write(rest, n);
            } else {
                write_failed();
            }
        }
        if (!binary_) write(stl_ascii_closing, stl_ascii_closing_bytes);
        return flush_file();
    }

private:
    // The stream's first bytes: into the writer's first block, or to the file.
    bool opening(const void* p, std::size_t n)
    {
        if (!out_.blocked()) return write(p, n);
        out_.head(p, n);
        return true;
    }

    // A piece per worker per round; each piece's bytes (at most facetmax per facet) fit its
    // buffer. Rounds alternate between the two sets of buffers, one formatted while the other
    // is written; with one set only, each round waits for the write of the one before.
    template <typename F>
    bool put_pieces(const float* tris, long n, long facetmax, F facet)
    {
        const long piece = piece_size(n, workers_);
        const std::size_t bytes = std::size_t(piece_max) * std::size_t(facetmax);
        for (long i0 = 0; i0 < n && ok_;) {
            long w = (n - i0 + piece - 1) / piece;
            if (w > workers_) w = workers_;
            if (!out_.await(cur_)) return write_failed();
            long got = grow(sets_[cur_], w, bytes);
            if (got == 0 && cur_ == 1) {
                cur_ = 0;
                if (!out_.await(cur_)) return write_failed();
                got = grow(sets_[cur_], w, bytes);
            }
            if (got == 0) return out_of_memory();
            std::vector<piecebuffer>& set = sets_[cur_];
            auto format = [&](long k) {
                const long a = i0 + k * piece;
                const long b = a + piece < n ? a + piece : n;
                char* start = set[std::size_t(k)].bytes.get();
                char* dst = start;
                for (long i = a; i < b; ++i) dst = facet(dst, tris + 9 * i);
                set[std::size_t(k)].len = std::size_t(dst - start);
            };
            format_pieces(got, format);
            if (!out_.give(cur_, set.data(), got)) return write_failed();
            cur_ = 1 - cur_;
            i0 += got * piece;
        }
        return ok_;
    }

    // Buffers of bytes each in set for up to w pieces: how many this round may use, which is
    // fewer than w when memory ran short part way, and 0 when not even one can be had.
    static long grow(std::vector<piecebuffer>& set, long w, std::size_t bytes)
    {
        while (long(set.size()) < w) {
            std::unique_ptr<char[]> b(new (std::nothrow) char[bytes]);
            if (!b) break;
            try {
                set.push_back(piecebuffer{std::move(b), 0});
            } catch (...) {
                break;  // no room for the list: the buffers had so far serve
            }
        }
        return long(set.size()) < w ? long(set.size()) : w;
    }
    bool out_of_memory()
    {
        report_failure("%s error: out of memory formatting %s.\n", fn_, path_.c_str());
        ok_ = false;
        return false;
    }
    bool write_failed()
    {
        if (ok_) outputfile_report_write(fn_, path_.c_str(), out_.error());
        ok_ = false;
        return false;
    }

    int workers_;
    bool binary_;
    std::vector<piecebuffer> sets_[2];
    int cur_ = 0;  // the set the next round fills
    // Last: it stops its thread, which may still be writing from sets_, before they go.
    roundwriter out_;
};

// ---------------------------------------------------------------------------------------------
// The welded formats' records, the one place their bytes are spelled: the streamed writer
// spools them, the whole-mesh writer writes them straight to the output.

struct weldedformat {
    bool ply;
    bool normals;  // PLY: a normal in every vertex record; OBJ: "vn" lines and "a//a" faces

    int header(char* buf, std::size_t n, long nvertices, long nfaces) const
    {
        if (ply) return ply_header(buf, n, nvertices, nfaces, normals);
        return std::snprintf(buf, n, "# tovcufracls levelset\n");
    }
    // A vertex (PLY: with its normal nrm when the format has them; OBJ: a "v" line).
    char* vertex(char* q, const float* p, const float* nrm) const
    {
        if (ply) {
            unsigned char* u = reinterpret_cast<unsigned char*>(q);
            for (int k = 0; k < 3; ++k) u = put_f32le(u, p[k]);
            for (int k = 0; k < 3 && normals; ++k) u = put_f32le(u, nrm[k]);
            return reinterpret_cast<char*>(u);
        }
        return obj_vector(q, "v", p);
    }
    // OBJ's "vn" line of a vertex normal.
    static char* obj_normal(char* q, const float* nrm) { return obj_vector(q, "vn", nrm); }
    char* face(char* q, const long* idx) const
    {
        if (ply) {
            unsigned char* u = reinterpret_cast<unsigned char*>(q);
            *u++ = 3;
            for (int k = 0; k < 3; ++k) u = put_u32le(u, uint32_t(idx[k]));
            return reinterpret_cast<char*>(u);
        }
        char* end = q + blockwriter::record_max;
        *q++ = 'f';
        for (int k = 0; k < 3; ++k) {
            *q++ = ' ';
            q = std::to_chars(q, end, idx[k] + 1).ptr;
            if (normals) {
                *q++ = '/';
                *q++ = '/';
                q = std::to_chars(q, end, idx[k] + 1).ptr;
            }
        }
        *q++ = '\n';
        return q;
    }

private:
    // The shortest decimal text of a float reads back as the same float, so the welded
    // vertices stay exact.
    static char* obj_vector(char* q, const char* tag, const float* p)
    {
        char* end = q + blockwriter::record_max;
        while (*tag != '\0') *q++ = *tag++;
        for (int k = 0; k < 3; ++k) {
            *q++ = ' ';
            q = std::to_chars(q, end, p[k]).ptr;
        }
        *q++ = '\n';
        return q;
    }
};

// An unnamed temporary in the output's folder (else the system's), gone when closed.
FILE* spool_open(const std::string& path)
{
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd >= 0) {
        unlink(name.data());
        FILE* f = fdopen(fd, "w+b");
        if (f != nullptr) return f;
        close(fd);
    }
    return std::tmpfile();
}

// Vertex numbers handed out as corners go by; vertex and face records go to two temporaries,
// joined under the header at the end.
class weldedstream : public streambase {
public:
    weldedstream(const char* fn, FILE* f, const char* path, bool ply)
        : streambase(fn, f, path), format_{ply, false}
    {
    }
    long vertices() const override { return table_.count(); }
    ~weldedstream() override
    {
        verts_.reset();
        faces_.reset();
        if (vfile_ != nullptr) std::fclose(vfile_);
        if (ffile_ != nullptr) std::fclose(ffile_);
    }
    bool begin(long) override
    {
        vfile_ = spool_open(path_);
        ffile_ = spool_open(path_);
        if (vfile_ == nullptr || ffile_ == nullptr) {
            report_failure("%s error: could not open a temporary file beside %s: %s.\n", fn_,
                           path_.c_str(), outputfile_reason(errno, nullptr).c_str());
            ok_ = false;
            return false;
        }
        verts_.reset(new (std::nothrow) blockwriter(vfile_));
        faces_.reset(new (std::nothrow) blockwriter(ffile_));
        if (!verts_ || !faces_) {
            report_failure("%s error: out of memory welding the vertices of %s.\n", fn_,
                           path_.c_str());
            ok_ = false;
        }
        return ok_;
    }
    bool put(const float* tris, long n) override
    {
        for (long i = 0; i < n && ok_; ++i) {
            long idx[3];
            for (int k = 0; k < 3; ++k) {
                const float* p = tris + 9 * i + 3 * k;
                bool added = false;
                idx[k] = table_.find_or_add(p, &added);
                if (idx[k] < 0) return out_of_memory();
                // The format's indices are 32-bit ints (PLY) or the weld's (OBJ).
                if (idx[k] > long(INT32_MAX) - 1) return beyond_range();
                if (added) {
                    char* q = verts_->reserve(blockwriter::record_max);
                    verts_->commit(format_.vertex(q, p, nullptr));
                }
            }
            char* q = faces_->reserve(blockwriter::record_max);
            faces_->commit(format_.face(q, idx));
            ++nfaces_;
        }
        if (ok_ && (!verts_->ok() || !faces_->ok()))
            spool_failed(verts_->ok() ? faces_->error() : verts_->error());
        return ok_;
    }
    int finish() override
    {
        if (!ok_) return tovcu_failure;
        if (!verts_->flush() || !faces_->flush())
            return spool_failed(verts_->ok() ? faces_->error() : verts_->error());
        if (std::fflush(vfile_) != 0 || std::fflush(ffile_) != 0) return spool_failed(errno);
        char header[512];
        const int hn = format_.header(header, sizeof(header), table_.count(), nfaces_);
        write(header, std::size_t(hn));
        if (!join(vfile_) || !join(ffile_)) return tovcu_failure;
        return flush_file();
    }

private:
    // Copies a spool into the output.
    bool join(FILE* spool)
    {
        if (std::fseek(spool, 0, SEEK_SET) != 0) return spool_failed(errno) == tovcu_success;
        std::vector<char> block(std::size_t(1) << 20);
        for (;;) {
            const std::size_t n = std::fread(block.data(), 1, block.size(), spool);
            if (n > 0 && !write(block.data(), n)) return false;
            if (n < block.size()) break;
        }
        if (std::ferror(spool) != 0) return spool_failed(EIO) == tovcu_success;
        return true;
    }
    int spool_failed(int err)
    {
        if (ok_)
            report_failure("%s error: could not write a temporary file beside %s: %s.\n", fn_,
                           path_.c_str(), outputfile_reason(err != 0 ? err : EIO, nullptr).c_str());
        ok_ = false;
        return tovcu_failure;
    }
    bool out_of_memory()
    {
        report_failure("%s error: out of memory welding the vertices of %s.\n", fn_, path_.c_str());
        ok_ = false;
        return false;
    }
    bool beyond_range()
    {
        report_failure("%s error: more than %d vertices do not fit the 32-bit indices of %s.\n",
                       fn_, INT32_MAX, path_.c_str());
        ok_ = false;
        return false;
    }

    weldedformat format_;
    FILE* vfile_ = nullptr;
    FILE* ffile_ = nullptr;
    std::unique_ptr<blockwriter> verts_, faces_;
    vertexweld table_;
    long nfaces_ = 0;
};

}  // namespace

std::unique_ptr<meshstream> meshstream_make(meshfileformat format, bool binary, FILE* f,
                                            const char* path, int workers)
{
    meshstream* s = nullptr;
    switch (format) {
        case meshfile_ply: s = new (std::nothrow) weldedstream("save_ply", f, path, true); break;
        case meshfile_obj: s = new (std::nothrow) weldedstream("save_obj", f, path, false); break;
        case meshfile_3mf:
            // Its vertices come before its facets in one part: written from the whole mesh.
            report_failure("meshstream error: 3MF is written from the whole mesh, not streamed.\n");
            return nullptr;
        default: s = new (std::nothrow) stlstream(f, path, workers, binary); break;
    }
    if (s == nullptr)
        report_failure("meshstream error: out of memory for the writer of %s.\n", path);
    return std::unique_ptr<meshstream>(s);
}

int meshstream_write_all(meshstream* w, const float* tris, long ntris)
{
    if (!w->begin(ntris)) return tovcu_failure;
    // Runs of many pieces, for the progress line between them.
    const long run = 1L << 20;
    for (long i0 = 0; i0 < ntris; i0 += run) {
        progress_report("writing mesh", i0, ntris);
        if (!w->put(tris + 9 * i0, i0 + run < ntris ? run : ntris - i0)) return tovcu_failure;
    }
    return w->finish();
}

int meshstream_save_stl(const char* path, const float* tris, long nfloats, bool binary,
                        outputfile* held)
{
    const char* fn = binary ? "save_binarystl" : "save_stl";
    outputfile out;
    if (!out.open(path)) {
        outputfile_report_open(fn, path, out.error());
        return tovcu_failure;
    }
    std::unique_ptr<meshstream> w = meshstream_make(meshfile_stl, binary, out.file(), path,
                                                    hardware_workers());
    const long ntris = nfloats >= 9 ? nfloats / 9 : 0;
    // A failed writer has said why; the temporary goes and the old file stays.
    if (!w || meshstream_write_all(w.get(), tris, ntris) != tovcu_success) return tovcu_failure;
    w.reset();
    // A full disk or a lost device must not pass as a written file, nor leave a cut-off one.
    return outputfile_end(&out, held, fn, path);
}

int meshstream_write_welded(meshfileformat format, FILE* f, const char* path, const weldedmesh& wm,
                            const float* normals)
{
    const weldedformat fmt{format == meshfile_ply, normals != nullptr};
    const char* fn = fmt.ply ? "save_ply" : "save_obj";
    blockwriter out(f);
    char* q = out.reserve(512);
    out.commit(q + fmt.header(q, 512, wm.nvertices, wm.nfaces));
    // OBJ gives the normals lines of their own after the vertices.
    const int passes = !fmt.ply && normals != nullptr ? 2 : 1;
    const long total = passes * wm.nvertices + wm.nfaces;
    long done = 0;
    for (int pass = 0; pass < passes; ++pass) {
        for (long i = 0; i < wm.nvertices; ++i, ++done) {
            if ((done & 0xffff) == 0) progress_report("writing mesh", done, total);
            q = out.reserve(blockwriter::record_max);
            const float* nrm = normals != nullptr ? normals + 3 * i : nullptr;
            out.commit(pass == 0 ? fmt.vertex(q, wm.vertices + 3 * i, nrm)
                                 : weldedformat::obj_normal(q, nrm));
        }
    }
    for (long i = 0; i < wm.nfaces; ++i, ++done) {
        if ((done & 0xffff) == 0) progress_report("writing mesh", done, total);
        const long idx[3] = {wm.faces[3 * i], wm.faces[3 * i + 1], wm.faces[3 * i + 2]};
        q = out.reserve(blockwriter::record_max);
        out.commit(fmt.face(q, idx));
    }
    int err = 0;
    if (!out.flush()) {
        err = out.error();
    } else if ((errno = 0, std::fflush(f) != 0)) {
        err = errno != 0 ? errno : EIO;
    }
    if (err != 0) {
        outputfile_report_write(fn, path, err);
        return tovcu_failure;
    }
    return tovcu_success;
}

}  // namespace fractallevelset
}  // namespace tovcuda

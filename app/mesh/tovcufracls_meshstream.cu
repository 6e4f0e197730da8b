#include "app/mesh/tovcufracls_meshstream.h"

#include <unistd.h>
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
#include "app/mesh/tovcufracls_stlwriter.h"
#include "app/mesh/tovcufracls_weld.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/cuvec3f.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// The shared failure bookkeeping: the first failure prints the writer's one line, later ones
// nothing.
class streambase : public meshstream {
protected:
    streambase(const char* fn, FILE* f, const char* path) : fn_(fn), f_(f), path_(path) {}

    bool fail_write()
    {
        if (ok_) report_failure("%s error: could not write %s.\n", fn_, path_.c_str());
        ok_ = false;
        return false;
    }
    bool write(const void* p, std::size_t n)
    {
        if (!ok_) return false;
        if (n > 0 && std::fwrite(p, 1, n, f_) != n) return fail_write();
        return true;
    }
    int flush_file()
    {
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

// Buffers of bytes bytes each, up to w of them; false when not even one can be had.
bool grow_buffers(std::vector<std::unique_ptr<unsigned char[]>>& bufs, long w, std::size_t bytes)
{
    while (long(bufs.size()) < w) {
        std::unique_ptr<unsigned char[]> b(new (std::nothrow) unsigned char[bytes]);
        if (!b) break;
        bufs.push_back(std::move(b));
    }
    return !bufs.empty();
}

// ---------------------------------------------------------------------------------------------
// ASCII STL: runs are cut into pieces formatted by several threads, each into its own buffer,
// and written in order.

class asciistl : public streambase {
public:
    asciistl(FILE* f, const char* path, int workers)
        : streambase("save_stl", f, path), workers_(workers < 1 ? 1 : workers)
    {
    }
    bool begin(long) override { return write("solid levelset\n", 15); }
    bool put(const float* tris, long n) override
    {
        // A piece per worker per round; each piece's text fits its buffer.
        const long piece = piece_size(n, workers_);
        for (long i0 = 0; i0 < n && ok_;) {
            long w = (n - i0 + piece - 1) / piece;
            if (w > workers_) w = workers_;
            if (long(texts_.size()) < w && !grow(w)) w = long(texts_.size());
            std::vector<std::size_t> len(std::size_t(w), 0);
            auto format = [&](long k) {
                const long a = i0 + k * piece;
                const long b = a + piece < n ? a + piece : n;
                char* dst = texts_[std::size_t(k)].get();
                char* start = dst;
                for (long i = a; i < b; ++i) {
                    const float* v = tris + 9 * i;
                    cuvec3f p0(v[0], v[1], v[2]), p1(v[3], v[4], v[5]), p2(v[6], v[7], v[8]);
                    cuvec3f nrm = cuvec3f_normalize(cuvec3f_cross(p1 - p0, p2 - p0));
                    dst = stl_format_facet(dst, nrm, v);
                }
                len[std::size_t(k)] = std::size_t(dst - start);
            };
            format_pieces(w, format);
            for (long r = 0; r < w; ++r) write(texts_[std::size_t(r)].get(), len[std::size_t(r)]);
            i0 += w * piece;
        }
        return ok_;
    }
    int finish() override
    {
        write("endsolid levelset\n", 18);
        return flush_file();
    }

private:
    // Buffers for w pieces; false when not even one can be had (reported).
    bool grow(long w)
    {
        while (long(texts_.size()) < w) {
            std::unique_ptr<char[]> b(
                new (std::nothrow) char[piece_max * std::size_t(stl_facet_maxchars)]);
            if (!b) break;
            texts_.push_back(std::move(b));
        }
        if (!texts_.empty()) return true;
        report_failure("save_stl error: out of memory formatting %s.\n", path_.c_str());
        ok_ = false;
        return false;
    }

    int workers_;
    std::vector<std::unique_ptr<char[]>> texts_;
};

// ---------------------------------------------------------------------------------------------
// Binary STL: the count is known before the first facet, so the header is final at once.

class binarystl : public streambase {
public:
    binarystl(FILE* f, const char* path, int workers)
        : streambase("save_binarystl", f, path), workers_(workers < 1 ? 1 : workers)
    {
    }
    bool begin(long ntris) override
    {
        if (ntris > long(UINT32_MAX)) {
            report_failure("%s error: %ld facets do not fit a binary STL.\n", fn_, ntris);
            ok_ = false;
            return false;
        }
        unsigned char header[84];
        std::memset(header, 0, sizeof(header));
        const char* text = "tovcufracls levelset, binary STL";
        // The header is a fixed 80 bytes, not a string: no terminating zero is wanted.
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
        std::memcpy(header, text, std::strlen(text));
        put_u32le(header + 80, uint32_t(ntris));
        return write(header, 84);
    }
    // Records (their normals the costly part) are formatted in pieces on several threads, as
    // the ASCII text is, and written in order.
    bool put(const float* tris, long n) override
    {
        const long piece = piece_size(n, workers_);
        for (long i0 = 0; i0 < n && ok_;) {
            long w = (n - i0 + piece - 1) / piece;
            if (w > workers_) w = workers_;
            if (long(blocks_.size()) < w) grow_buffers(blocks_, w, std::size_t(piece_max) * 50);
            if (blocks_.empty()) {
                report_failure("%s error: out of memory formatting %s.\n", fn_, path_.c_str());
                ok_ = false;
                return false;
            }
            if (w > long(blocks_.size())) w = long(blocks_.size());
            auto format = [&](long k) {
                const long a = i0 + k * piece;
                const long b = a + piece < n ? a + piece : n;
                unsigned char* p = blocks_[std::size_t(k)].get();
                for (long i = a; i < b; ++i) {
                    const float* v = tris + 9 * i;
                    const cuvec3f nrm = triangle(cuvec3f(v[0], v[1], v[2]),
                                                 cuvec3f(v[3], v[4], v[5]),
                                                 cuvec3f(v[6], v[7], v[8]))
                                            .normal();
                    p = put_f32le(p, nrm.x);
                    p = put_f32le(p, nrm.y);
                    p = put_f32le(p, nrm.z);
                    for (int q = 0; q < 9; ++q) p = put_f32le(p, v[q]);
                    *p++ = 0;
                    *p++ = 0;
                }
            };
            format_pieces(w, format);
            for (long r = 0; r < w; ++r) {
                const long a = i0 + r * piece;
                const long b = a + piece < n ? a + piece : n;
                write(blocks_[std::size_t(r)].get(), std::size_t(50 * (b - a)));
            }
            i0 += w * piece;
        }
        return ok_;
    }
    int finish() override { return flush_file(); }

private:
    int workers_;
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
};

// ---------------------------------------------------------------------------------------------
// The welded formats: vertex numbers handed out as corners go by; vertex and face records go
// to two temporaries, joined under the header at the end.

// The distinct vertices seen so far and their numbers.
class vertextable {
public:
    // The number of vertex p, and whether it is new; -1 when memory runs out.
    long find_or_add(const float* p, bool* added)
    {
        if (2 * (count_ + 1) > long(slots_.size()) && !rehash()) return -1;
        const uint64_t mask = slots_.size() - 1;
        uint64_t s = weld_vertexhash(p) & mask;
        while (slots_[s] != 0) {
            const long r = long(slots_[s]) - 1;
            // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
            if (std::memcmp(&coords_[std::size_t(3 * r)], p, 12) == 0) {
                *added = false;
                return r;
            }
            s = (s + 1) & mask;
        }
        if (!reserve_coords()) return -1;
        coords_.insert(coords_.end(), p, p + 3);
        slots_[s] = uint32_t(count_ + 1);
        *added = true;
        return count_++;
    }
    long count() const { return count_; }

private:
    bool reserve_coords()
    {
        if (coords_.size() + 3 <= coords_.capacity()) return true;
        try {
            coords_.reserve(coords_.capacity() * 2 + 3 * 1024);
        } catch (...) {
            return false;  // out of memory: a status, not an exception, from here on
        }
        return true;
    }
    bool rehash()
    {
        const std::size_t ncap = slots_.empty() ? 1024 : slots_.size() * 2;
        std::vector<uint32_t> grown;
        try {
            grown.assign(ncap, 0);
        } catch (...) {
            return false;
        }
        const uint64_t mask = ncap - 1;
        for (uint32_t v : slots_) {
            if (v == 0) continue;
            uint64_t t = weld_vertexhash(&coords_[3 * std::size_t(v - 1)]) & mask;
            while (grown[t] != 0) t = (t + 1) & mask;
            grown[t] = v;
        }
        slots_.swap(grown);
        return true;
    }

    std::vector<uint32_t> slots_;  // 1 + vertex number (below 2^31), 0 empty
    std::vector<float> coords_;
    long count_ = 0;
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

class weldedstream : public streambase {
public:
    weldedstream(const char* fn, FILE* f, const char* path, bool ply)
        : streambase(fn, f, path), ply_(ply)
    {
    }
    long vertices() const override { return table_.count(); }
    ~weldedstream() override
    {
        if (verts_ != nullptr) std::fclose(verts_);
        if (faces_ != nullptr) std::fclose(faces_);
    }
    bool begin(long) override
    {
        verts_ = spool_open(path_);
        faces_ = spool_open(path_);
        if (verts_ == nullptr || faces_ == nullptr) {
            report_failure("%s error: could not open a temporary file beside %s.\n", fn_,
                           path_.c_str());
            ok_ = false;
        }
        return ok_;
    }
    bool put(const float* tris, long n) override
    {
        char buf[160];
        for (long i = 0; i < n && ok_; ++i) {
            long idx[3];
            for (int k = 0; k < 3; ++k) {
                const float* p = tris + 9 * i + 3 * k;
                bool added = false;
                idx[k] = table_.find_or_add(p, &added);
                if (idx[k] < 0) return out_of_memory();
                // The format's indices are 32-bit ints (PLY) or the weld's (OBJ).
                if (idx[k] > long(INT32_MAX) - 1) return beyond_range();
                if (added) spool_vertex(p, buf);
            }
            spool_face(idx, buf);
            ++nfaces_;
        }
        return ok_;
    }
    int finish() override
    {
        if (!ok_) return tovcu_failure;
        if (std::fflush(verts_) != 0 || std::fflush(faces_) != 0) return spool_failed();
        char header[512];
        int hn;
        if (ply_) {
            hn = ply_header(header, sizeof(header), table_.count(), nfaces_, false);
        } else {
            hn = std::snprintf(header, sizeof(header), "# tovcufracls levelset\n");
        }
        write(header, std::size_t(hn));
        if (!join(verts_) || !join(faces_)) return tovcu_failure;
        return flush_file();
    }

private:
    void spool_vertex(const float* p, char* buf)
    {
        std::size_t n;
        if (ply_) {
            unsigned char* q = reinterpret_cast<unsigned char*>(buf);
            for (int k = 0; k < 3; ++k) q = put_f32le(q, p[k]);
            n = 12;
        } else {
            char* q = buf;
            *q++ = 'v';
            for (int k = 0; k < 3; ++k) {
                *q++ = ' ';
                q = std::to_chars(q, buf + 150, p[k]).ptr;
            }
            *q++ = '\n';
            n = std::size_t(q - buf);
        }
        if (std::fwrite(buf, 1, n, verts_) != n) spool_failed();
    }
    void spool_face(const long* idx, char* buf)
    {
        std::size_t n;
        if (ply_) {
            unsigned char* q = reinterpret_cast<unsigned char*>(buf);
            *q++ = 3;
            for (int k = 0; k < 3; ++k) q = put_u32le(q, uint32_t(idx[k]));
            n = 13;
        } else {
            char* q = buf;
            *q++ = 'f';
            for (int k = 0; k < 3; ++k) {
                *q++ = ' ';
                q = std::to_chars(q, buf + 150, idx[k] + 1).ptr;
            }
            *q++ = '\n';
            n = std::size_t(q - buf);
        }
        if (std::fwrite(buf, 1, n, faces_) != n) spool_failed();
    }
    // Copies a spool into the output.
    bool join(FILE* spool)
    {
        if (std::fseek(spool, 0, SEEK_SET) != 0) return spool_failed() == tovcu_success;
        std::vector<char> block(std::size_t(1) << 20);
        for (;;) {
            const std::size_t n = std::fread(block.data(), 1, block.size(), spool);
            if (n > 0 && !write(block.data(), n)) return false;
            if (n < block.size()) break;
        }
        if (std::ferror(spool) != 0) return spool_failed() == tovcu_success;
        return true;
    }
    int spool_failed()
    {
        if (ok_)
            report_failure("%s error: could not write a temporary file beside %s.\n", fn_,
                           path_.c_str());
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

    bool ply_;
    FILE* verts_ = nullptr;
    FILE* faces_ = nullptr;
    vertextable table_;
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
        default:
            if (binary) {
                s = new (std::nothrow) binarystl(f, path, workers);
            } else {
                s = new (std::nothrow) asciistl(f, path, workers);
            }
            break;
    }
    if (s == nullptr)
        report_failure("meshstream error: out of memory for the writer of %s.\n", path);
    return std::unique_ptr<meshstream>(s);
}

}  // namespace fractallevelset
}  // namespace tovcuda

#include "app/pipeline/tovcufracls_marks.h"
#include "app/pipeline/tovcufracls_mtlattice.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tovcuda {
namespace fractallevelset {

namespace {

// One piece of a pack, the record both sides read alike: the cells [a, b) of one layer group
// within the receiving process's threads, as the words of bits that cover them (masked to the
// piece) and then, with values, the 15 floats of each of its marked cells in cell order. A
// pack is its pieces in the order mt_split_pieces gives them.
struct mt_split_piece {
    long a, b;

    long w0() const { return a / 32; }
    long w1() const { return (b - 1) / 32; }
    // The piece's bits of word w.
    unsigned int mask(long w) const { return mtlattice_span_mask(w, a, b); }
    static std::size_t value_bytes(long marked) { return std::size_t(15 * marked) * sizeof(float); }
};

// The pieces of the cells of threads [t0, t1) in cell order: band by band, cut where the
// groups of G layers meet; f(piece, owner) for each, owner the process of its group.
template <typename F>
void mt_split_pieces(long cells, long P, long nxy, int G, int n, long t0, long t1, F f)
{
    const long gcells = long(G) * nxy;
    for (long a0 = t0; a0 < cells && t1 > t0; a0 += P) {
        const long b0 = std::min(a0 - t0 + t1, cells);
        for (long a = a0; a < b0;) {
            const long g = a / gcells;
            const long b = std::min(b0, (g + 1) * gcells);
            f(mt_split_piece{a, b}, mtlattice_group_owner(g, n));
            a = b;
        }
    }
}

// Bytes appended to a pack; without a target only counted (the first pass sizes the pack).
struct mt_bytes_out {
    unsigned char* to;
    std::size_t at = 0;

    void put(const void* p, std::size_t n)
    {
        if (to != nullptr && n > 0) std::memcpy(to + at, p, n);
        at += n;
    }
};

// Bytes read from a pack, within its size.
struct mt_bytes_in {
    const std::vector<unsigned char>* from;
    std::size_t at = 0;

    // Copies n bytes to p (none to a null p: skipped).
    bool take(void* p, std::size_t n)
    {
        if (at + n > from->size()) return false;
        if (n > 0 && p != nullptr) std::memcpy(p, from->data() + at, n);
        at += n;
        return true;
    }
    bool done() const { return at == from->size(); }
};

// The first n elements of d.
template <typename T>
bool mt_host_copy(const tovcu_device_buffer<T>& d, std::vector<T>* h, std::size_t n)
{
    h->resize(n);
    return n == 0 ||
           cudaMemcpy(h->data(), d.data(), n * sizeof(T), cudaMemcpyDeviceToHost) == cudaSuccess;
}

// n elements at h into d, allocated for them.
template <typename T>
bool mt_device_copy(const T* h, std::size_t n, tovcu_device_buffer<T>* d)
{
    if (n == 0) return true;
    if (d->allocate(n) != tovcu_success) return false;
    return n == 0 || cudaMemcpy(d->data(), h, n * sizeof(T), cudaMemcpyHostToDevice) == cudaSuccess;
}

// Room for n elements that the host writes, at *out: the device buffer itself where its
// memory is the host's, else the host vector (copied over by mt_device_copy after). False when
// the memory cannot be had.
template <typename T>
bool mt_host_room(tovcu_device_buffer<T>* d, std::vector<T>* h, std::size_t n, T** out)
{
    *out = nullptr;
    if (n == 0) return true;
    if (tovcu_device_memory_is_host) {
        if (d->allocate(n) != tovcu_success) return false;
        *out = d->data();
        return true;
    }
    h->assign(n, T(0));
    *out = h->data();
    return true;
}

}  // namespace

bool mtlattice_marks::pack(const marchingtet_pars& pars, long P, int G, int n, int rank, long qt0,
                           long qt1, bool values, std::vector<unsigned char>* out)
{
    const long nxy = long(pars.Nx) * long(pars.Ny);
    const long cells = nxy * long(pars.Nz);
    if (!tovcu_device_memory_is_host && host_bits_.size() != bits_.size()) {
        // The device's arrays, read here once for all the processes' packs.
        if (!mt_host_copy(bits_, &host_bits_, bits_.size()) ||
            (values && (!mt_host_copy(keptrank_, &host_rank_, keptrank_.size()) ||
                        !mt_host_copy(kept_, &host_kept_, std::size_t(15 * keptcells_))))) {
            host_bits_.clear();
            return false;
        }
    }
    out->clear();
    // The CPU device's memory is read in place.
    const bool inplace = tovcu_device_memory_is_host;
    // The marks of this process's groups, each group's at the grid's word indices.
    const unsigned int* hbits = inplace ? bits_.data() : host_bits_.data();
    const unsigned int* hrank = inplace ? keptrank_.data() : host_rank_.data();
    const float* hkept = inplace ? kept_.data() : host_kept_.data();
    bool ok = true;
    // Two passes: the size (for one allocation), then the bytes.
    std::size_t size = 0;
    for (int pass = 0; pass < 2 && ok; ++pass) {
        if (pass == 1) out->resize(size);
        mt_bytes_out o{pass == 1 ? out->data() : nullptr};
        mt_split_pieces(cells, P, nxy, G, n, qt0, qt1, [&](const mt_split_piece& q, int s) {
            if (s != rank || !ok) return;
            const unsigned int* qbits = at_span(hbits, q.a);
            ok = qbits != nullptr;
            long m = 0;
            for (long w = q.w0(); ok && w <= q.w1(); ++w) {
                const unsigned int bits = qbits[w] & q.mask(w);
                m += mtlattice_popcount(bits);
                o.put(&bits, sizeof(bits));
            }
            if (!ok || !values || m == 0) return;
            const long w0 = q.w0();
            const unsigned int before = q.a > w0 * 32 ? (1u << (q.a - w0 * 32)) - 1u : 0u;
            const long r = long(at_span(hrank, q.a)[w0]) + mtlattice_popcount(qbits[w0] & before);
            ok = r + m <= keptcells_;
            if (ok) o.put(hkept + 15 * r, mt_split_piece::value_bytes(m));
        });
        size = o.at;
    }
    return ok;
}

bool mtlattice_marks::unpack(const marchingtet_pars& pars, long P, int G, int n, long t0, long t1,
                             bool values, const std::vector<std::vector<unsigned char>>& from)
{
    const long nxy = long(pars.Nx) * long(pars.Ny);
    const long cells = nxy * long(pars.Nz);
    // The count's own marks went out in the packs: from here on the marks are those of this
    // process's threads, their cells band by band.
    release();
    host_bits_.clear();
    host_rank_.clear();
    host_kept_.clear();
    cells_ = cells;
    long words = 0;
    for (long a = t0; a < cells && t1 > t0; a += P) {
        mt_cellspan s;
        s.a = a;
        s.b = std::min(a - t0 + t1, cells);
        s.off = words;
        words += (s.b - 1) / 32 - s.a / 32 + 1;
        spans_.push_back(s);
    }
    std::vector<unsigned int> hostbits, hostrank;
    std::vector<float> hostkept;
    unsigned int* bits = nullptr;
    if (!mt_host_room(&bits_, &hostbits, std::size_t(words), &bits)) return false;
    std::fill(bits, bits + words, 0u);
    std::vector<mt_bytes_in> in;
    in.reserve(from.size());
    for (const std::vector<unsigned char>& f : from) in.push_back(mt_bytes_in{&f});
    // Two passes over the pieces: the bits with the count of the marked cells (which sizes the
    // values), then the values straight to their place.
    bool ok = true;
    long marked = 0;
    float* kept = nullptr;
    for (int pass = 0; pass < (values ? 2 : 1) && ok; ++pass) {
        if (pass == 1) {
            ok = mt_host_room(&kept_, &hostkept, std::size_t(15 * marked), &kept);
            for (mt_bytes_in& i : in) i.at = 0;
        }
        long r = 0;
        mt_split_pieces(cells, P, nxy, G, n, t0, t1, [&](const mt_split_piece& q, int s) {
            if (!ok) return;
            mt_bytes_in& src = in[std::size_t(s)];
            unsigned int* qbits = at_span(bits, q.a);
            long m = 0;
            for (long w = q.w0(); ok && w <= q.w1(); ++w) {
                unsigned int v = 0;
                ok = src.take(&v, sizeof(v));
                v &= q.mask(w);
                m += mtlattice_popcount(v);
                if (pass == 0) qbits[w] |= v;
            }
            if (!ok || !values || m == 0) return;
            ok = src.take(pass == 1 ? kept + 15 * r : nullptr, mt_split_piece::value_bytes(m));
            r += m;
        });
        for (std::size_t s = 0; ok && s < in.size(); ++s) ok = in[s].done();
        marked = r;
    }
    if (!ok) return false;
    if (values) {
        // Each word's rank: the marked cells before it in this process's cell order (the words
        // of a span hold only its own cells' bits).
        unsigned int* rank = nullptr;
        if (!mt_host_room(&keptrank_, &hostrank, std::size_t(words), &rank)) return false;
        unsigned int running = 0;
        for (long w = 0; w < words; ++w) {
            rank[w] = running;
            running += mtlattice_popcount(bits[w]);
        }
    }
    if (!tovcu_device_memory_is_host) {
        if (!mt_device_copy(hostbits.data(), hostbits.size(), &bits_)) return false;
        if (values && (!mt_device_copy(hostrank.data(), hostrank.size(), &keptrank_) ||
                       !mt_device_copy(hostkept.data(), hostkept.size(), &kept_))) {
            return false;
        }
    }
    ready_ = true;
    complete_ = values;
    keptcells_ = values ? marked : 0;
    keptend_ = values ? cells : 0;
    return true;
}

}  // namespace fractallevelset
}  // namespace tovcuda

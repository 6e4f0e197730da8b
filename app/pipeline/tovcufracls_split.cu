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

    bool take(void* p, std::size_t n)
    {
        if (at + n > from->size()) return false;
        if (n > 0) std::memcpy(p, from->data() + at, n);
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

template <typename T>
bool mt_device_copy(const std::vector<T>& h, tovcu_device_buffer<T>* d)
{
    if (d->size() < h.size() && d->allocate(h.size()) != tovcu_success) return false;
    return h.empty() || cudaMemcpy(d->data(), h.data(), h.size() * sizeof(T),
                                   cudaMemcpyHostToDevice) == cudaSuccess;
}

}  // namespace

bool mtlattice_marks::pack(const marchingtet_pars& pars, long P, int G, int n, int rank, long qt0,
                           long qt1, bool values, std::vector<unsigned char>* out)
{
    const long nxy = long(pars.Nx) * long(pars.Ny);
    const long cells = nxy * long(pars.Nz);
    if (!tovcu_device_memory_is_host && host_bits_.size() != bits_.size()) {
        // The device's arrays, read here once for all the processes' packs.
        const std::size_t kc = std::size_t(keptcells_);
        if (!mt_host_copy(bits_, &host_bits_, bits_.size()) ||
            (values && (!mt_host_copy(keptrank_, &host_rank_, keptrank_.size()) ||
                        !mt_host_copy(keptbase_, &host_base_,
                                      std::min(keptbase_.size(), kc / mt_base_cells + 1)) ||
                        !mt_host_copy(keptowned_, &host_owned_, kc) ||
                        !mt_host_copy(kept_, &host_kept_, std::size_t(keptpoints_))))) {
            host_bits_.clear();
            return false;
        }
    }
    out->clear();
    const mt_keptview hv = host_view();
    const unsigned int* hbits = hv.cellbits;
    float f[mt_cell_points];
    bool ok = true;
    // Two passes: the size (for one allocation), then the bytes.
    std::size_t size = 0;
    for (int pass = 0; pass < 2 && ok; ++pass) {
        if (pass == 1) out->resize(size);
        mt_bytes_out o{pass == 1 ? out->data() : nullptr};
        mt_split_pieces(cells, P, nxy, G, n, qt0, qt1, [&](const mt_split_piece& q, int s) {
            if (s != rank || !ok) return;
            long m = 0;
            for (long w = q.w0(); w <= q.w1(); ++w) {
                const unsigned int bits = hbits[w] & q.mask(w);
                m += mtlattice_popcount(bits);
                o.put(&bits, sizeof(bits));
            }
            if (!values || m == 0) return;
            ok = mt_kept_rank(hv, q.a) + m <= keptcells_;
            for (long c = q.a; ok && c < q.b; ++c) {
                if (!mt_kept_marked(hbits, c)) continue;
                if (pass == 1) mt_kept_cell(hv, c, f);
                o.put(f, sizeof(f));
            }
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
    std::vector<unsigned int> bits(bits_.size(), 0u);
    std::vector<float> vals;
    std::size_t all = 0;
    for (const std::vector<unsigned char>& f : from) all += f.size();
    if (values) vals.reserve(all / sizeof(float));  // an upper bound: the bits come along
    std::vector<mt_bytes_in> in;
    in.reserve(from.size());
    for (const std::vector<unsigned char>& f : from) in.push_back(mt_bytes_in{&f});
    bool ok = true;
    mt_split_pieces(cells, P, nxy, G, n, t0, t1, [&](const mt_split_piece& q, int s) {
        mt_bytes_in& src = in[std::size_t(s)];
        long m = 0;
        for (long w = q.w0(); ok && w <= q.w1(); ++w) {
            unsigned int v = 0;
            ok = src.take(&v, sizeof(v));
            v &= q.mask(w);
            m += mtlattice_popcount(v);
            bits[std::size_t(w)] |= v;
        }
        if (!ok || !values || m == 0) return;
        const std::size_t v0 = vals.size();
        vals.resize(v0 + std::size_t(15 * m));
        ok = src.take(vals.data() + v0, mt_split_piece::value_bytes(m));
    });
    for (std::size_t s = 0; ok && s < in.size(); ++s) ok = in[s].done();
    if (!ok) return false;
    // Each point's value once, from its owner among the cells unpacked here; the ranks count
    // the marked cells before each block of words (the bits of other threads' cells are clear).
    std::vector<unsigned int> rank, base;
    std::vector<unsigned short> owned;
    std::vector<float> points;
    if (values) {
        const std::size_t marked = vals.size() / mt_cell_points;
        rank.resize(bits.size() / mt_rank_words + 1);
        base.resize(marked / mt_base_cells + 1);
        owned.resize(marked);
        points.reserve(vals.size() / 2);
        std::size_t r = 0;
        for (std::size_t w = 0; w < bits.size(); ++w) {
            if (w % mt_rank_words == 0) rank[w / mt_rank_words] = unsigned(r);
            for (unsigned int m = bits[w], bit = 0; m != 0u; ++bit, m >>= 1) {
                if ((m & 1u) == 0u) continue;
                const unsigned int mine = mt_kept_owned(bits.data(), pars.Nx, pars.Ny,
                                                        long(w * 32 + bit));
                if (r % mt_base_cells == 0) base[r / mt_base_cells] = unsigned(points.size());
                owned[r] = static_cast<unsigned short>(mine);
                for (int p = 0; p < mt_cell_points; ++p) {
                    if (((mine >> p) & 1u) != 0u) points.push_back(vals[mt_cell_points * r + p]);
                }
                ++r;
            }
        }
        if (points.size() > std::size_t(0xFFFFFFFFu)) return false;  // beyond the 32-bit bases
        vals.clear();
        vals.shrink_to_fit();
    }
    host_bits_.clear();
    host_rank_.clear();
    host_base_.clear();
    host_owned_.clear();
    host_kept_.clear();
    if (!mt_device_copy(bits, &bits_)) return false;
    if (values && (!mt_device_copy(rank, &keptrank_) || !mt_device_copy(base, &keptbase_) ||
                   !mt_device_copy(owned, &keptowned_) || !mt_device_copy(points, &kept_))) {
        return false;
    }
    keptcells_ = long(owned.size());
    keptpoints_ = long(points.size());
    ready_ = true;
    complete_ = values;
    keptend_ = values ? cells : 0;
    return true;
}

}  // namespace fractallevelset
}  // namespace tovcuda

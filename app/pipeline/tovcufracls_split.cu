#include "app/pipeline/tovcufracls_marks.h"
#include "app/pipeline/tovcufracls_mtlattice.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// The pieces of the cells of threads [t0, t1) in cell order: band by band, cut where the
// groups of G layers meet; f(a, b, owner) for the cells [a, b) of group owner's process.
template <typename F>
void mtlattice_split_pieces(long cells, long P, long nxy, int G, int n, long t0, long t1, F f)
{
    const long gcells = long(G) * nxy;
    for (long a0 = t0; a0 < cells && t1 > t0; a0 += P) {
        const long b0 = std::min(a0 - t0 + t1, cells);
        for (long a = a0; a < b0;) {
            const long g = a / gcells;
            const long b = std::min(b0, (g + 1) * gcells);
            f(a, b, mtlattice_group_owner(g, n));
            a = b;
        }
    }
}

// The first n elements of d.
template <typename T>
bool mtlattice_host_copy(const tovcu_device_buffer<T>& d, std::vector<T>* h, std::size_t n)
{
    h->resize(n);
    return n == 0 ||
           cudaMemcpy(h->data(), d.data(), n * sizeof(T), cudaMemcpyDeviceToHost) == cudaSuccess;
}

template <typename T>
bool mtlattice_device_copy(const std::vector<T>& h, tovcu_device_buffer<T>* d)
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
        if (!mtlattice_host_copy(bits_, &host_bits_, bits_.size()) ||
            (values && (!mtlattice_host_copy(keptrank_, &host_rank_, keptrank_.size()) ||
                        !mtlattice_host_copy(kept_, &host_kept_, std::size_t(15 * keptcells_))))) {
            host_bits_.clear();
            return false;
        }
    }
    out->clear();
    bool ok = true;
    // The CPU device's memory is read in place.
    const bool inplace = tovcu_device_memory_is_host;
    const unsigned int* hbits = inplace ? bits_.data() : host_bits_.data();
    const unsigned int* hrank = inplace ? keptrank_.data() : host_rank_.data();
    const float* hkept = inplace ? kept_.data() : host_kept_.data();
    const long keptfloats = 15 * keptcells_;
    // Two passes: the size (for one allocation), then the bytes.
    std::size_t size = 0;
    for (int pass = 0; pass < 2 && ok; ++pass) {
        if (pass == 1) out->resize(size);
        std::size_t at = 0;
        mtlattice_split_pieces(cells, P, nxy, G, n, qt0, qt1, [&](long a, long b, int s) {
            if (s != rank || !ok) return;
            const long w0 = a / 32, w1 = (b - 1) / 32;
            long m = 0;
            for (long w = w0; w <= w1; ++w) {
                const unsigned int bits = hbits[w] & mtlattice_span_mask(w, a, b);
                m += mtlattice_popcount(bits);
                if (pass == 1) std::memcpy(out->data() + at, &bits, sizeof(bits));
                at += sizeof(bits);
            }
            if (!values || m == 0) return;
            const unsigned int before = a > w0 * 32 ? (1u << (a - w0 * 32)) - 1u : 0u;
            const long r = long(hrank[w0]) + mtlattice_popcount(hbits[w0] & before);
            if (15 * (r + m) > keptfloats) {
                ok = false;
                return;
            }
            const std::size_t bytes = std::size_t(15 * m) * sizeof(float);
            if (pass == 1) std::memcpy(out->data() + at, hkept + 15 * r, bytes);
            at += bytes;
        });
        size = at;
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
    std::vector<std::size_t> at(from.size(), 0);
    bool ok = true;
    mtlattice_split_pieces(cells, P, nxy, G, n, t0, t1, [&](long a, long b, int s) {
        if (!ok) return;
        const long w0 = a / 32, w1 = (b - 1) / 32;
        const std::vector<unsigned char>& src = from[std::size_t(s)];
        std::size_t& c = at[std::size_t(s)];
        const std::size_t wbytes = std::size_t(w1 - w0 + 1) * sizeof(unsigned int);
        if (c + wbytes > src.size()) {
            ok = false;
            return;
        }
        long m = 0;
        for (long w = w0; w <= w1; ++w) {
            unsigned int v;
            std::memcpy(&v, src.data() + c + std::size_t(w - w0) * sizeof(unsigned int), sizeof(v));
            v &= mtlattice_span_mask(w, a, b);
            m += mtlattice_popcount(v);
            bits[std::size_t(w)] |= v;
        }
        c += wbytes;
        if (!values || m == 0) return;
        const std::size_t vbytes = std::size_t(15 * m) * sizeof(float);
        if (c + vbytes > src.size()) {
            ok = false;
            return;
        }
        const std::size_t v0 = vals.size();
        vals.resize(v0 + std::size_t(15 * m));
        std::memcpy(vals.data() + v0, src.data() + c, vbytes);
        c += vbytes;
    });
    for (std::size_t s = 0; ok && s < from.size(); ++s) ok = at[s] == from[s].size();
    if (!ok) return false;
    // Each word's rank: the marked cells of the words before it (the bits outside this
    // process's threads are clear).
    std::vector<unsigned int> rank;
    if (values) {
        rank.assign(bits.size(), 0u);
        unsigned int running = 0;
        long last = -1;
        for (long a0 = t0; a0 < cells && t1 > t0; a0 += P) {
            const long b0 = std::min(a0 - t0 + t1, cells);
            for (long w = std::max(a0 / 32, last + 1); w <= (b0 - 1) / 32; ++w) {
                rank[std::size_t(w)] = running;
                running += mtlattice_popcount(bits[std::size_t(w)]);
                last = w;
            }
        }
    }
    host_bits_.clear();
    host_rank_.clear();
    host_kept_.clear();
    if (!mtlattice_device_copy(bits, &bits_)) return false;
    if (values &&
        (!mtlattice_device_copy(rank, &keptrank_) || !mtlattice_device_copy(vals, &kept_))) {
        return false;
    }
    ready_ = true;
    complete_ = values;
    keptend_ = values ? cells : 0;
    return true;
}

}  // namespace fractallevelset
}  // namespace tovcuda

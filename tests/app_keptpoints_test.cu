// The kept values' owners: every lattice point that marked cells read is kept once, by the
// marked reader of lowest index, and a cell's gather finds each of its 15 values there.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "app/pipeline/tovcufracls_marks.h"

using namespace tovcuda::fractallevelset;

namespace {

// A point on the doubled lattice of the grid.
using point = std::tuple<long, long, long>;

point point_of(int Nx, int Ny, long c, int p)
{
    const long i = c % Nx, j = (c / Nx) % Ny, k = c / (long(Nx) * Ny);
    const mt_cellpoint o = mt_cell_point(p);
    return point{2 * i + o.x, 2 * j + o.y, 2 * k + o.z};
}

// The owner of point p of cell c as a cell, and the point's number there.
template <int p>
void owner_of(const std::vector<unsigned int>& bits, int Nx, int Ny, long c, long* o, int* q)
{
    const long nxy = long(Nx) * Ny;
    const unsigned int below = mt_kept_below(bits.data(), Nx, Ny, c % Nx, (c / Nx) % Ny, c / nxy);
    const int s = mt_kept_owner<p>(below, q);
    *o = c + (s % 3 - 1) + long(Nx) * (s / 3 % 3 - 1) + nxy * (s / 9 - 1);
}

TEST(KeptPoints, EachPointOnceByItsLowestMarkedReaderAndEveryCellGathersItsOwn)
{
    struct Case {
        int Nx, Ny, Nz;
        double marked;  // share of the cells marked
    } cases[] = {{5, 4, 3, 0.5}, {7, 3, 4, 0.15}, {1, 6, 5, 0.6}, {6, 1, 1, 1.0}, {4, 5, 6, 1.0}};
    std::mt19937 rng(7);
    for (const Case& g : cases) {
        const long cells = long(g.Nx) * g.Ny * g.Nz;
        std::vector<unsigned int> bits(std::size_t((cells + 31) / 32), 0u);
        std::bernoulli_distribution pick(g.marked);
        std::vector<long> marked;
        for (long c = 0; c < cells; ++c) {
            if (!pick(rng)) continue;
            bits[std::size_t(c >> 5)] |= 1u << (c & 31);
            marked.push_back(c);
        }
        // The lowest marked reader of each point, by brute force; a value for each point.
        std::map<point, long> lowest;
        std::map<point, float> value;
        for (long c : marked) {
            for (int p = 0; p < mt_cell_points; ++p) {
                const point x = point_of(g.Nx, g.Ny, c, p);
                if (!lowest.count(x)) {
                    lowest[x] = c;  // cells in rising order
                    value[x] = float(value.size()) + 0.25f;
                }
            }
        }
        // The kept layout: ranks per block of words, owned points and first values per cell.
        std::vector<unsigned int> rank(bits.size() / mt_rank_words + 1), base;
        std::vector<unsigned short> owned;
        std::vector<float> values;
        for (std::size_t w = 0, r = 0; w < bits.size(); ++w) {
            if (w % mt_rank_words == 0) rank[w / mt_rank_words] = unsigned(r);
            r += std::size_t(mtlattice_popcount(bits[w]));
        }
        for (std::size_t r = 0; r < marked.size(); ++r) {
            const long c = marked[r];
            const unsigned int m = mt_kept_owned(bits.data(), g.Nx, g.Ny, c);
            if (r % mt_base_cells == 0) base.push_back(unsigned(values.size()));
            owned.push_back(static_cast<unsigned short>(m));
            for (int p = 0; p < mt_cell_points; ++p) {
                const point x = point_of(g.Nx, g.Ny, c, p);
                EXPECT_EQ(((m >> p) & 1u) != 0u, lowest[x] == c) << c << " point " << p;
                if ((m >> p) & 1u) values.push_back(value[x]);
            }
        }
        EXPECT_EQ(values.size(), value.size()) << "each point once";
        const mt_keptview v{g.Nx,        g.Ny,        g.Nz,         bits.data(),
                            rank.data(), base.data(), owned.data(), values.data()};
        for (long c : marked) {
            float f[mt_cell_points];
            mt_kept_cell(v, c, f);
            for (int p = 0; p < mt_cell_points; ++p) {
                EXPECT_EQ(f[p], value[point_of(g.Nx, g.Ny, c, p)]) << c << " point " << p;
            }
            // The owner named for a point is its lowest marked reader, at the same point.
            long o = -1;
            int q = -1;
            owner_of<0>(bits, g.Nx, g.Ny, c, &o, &q);
            EXPECT_EQ(o, lowest[point_of(g.Nx, g.Ny, c, 0)]);
            EXPECT_EQ(point_of(g.Nx, g.Ny, o, q), point_of(g.Nx, g.Ny, c, 0));
            owner_of<14>(bits, g.Nx, g.Ny, c, &o, &q);
            EXPECT_EQ(o, lowest[point_of(g.Nx, g.Ny, c, 14)]);
            EXPECT_EQ(point_of(g.Nx, g.Ny, o, q), point_of(g.Nx, g.Ny, c, 14));
        }
    }
}

}  // namespace

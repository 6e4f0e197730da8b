#ifndef TOVCUFRACLS_ESTIMATE_H
#define TOVCUFRACLS_ESTIMATE_H

// Layer run: the size of a job before it runs (cells, triangles from a sampled count, output
// bytes, wall time) and the refusal of an output that cannot fit on its file system.

#include "app/mesh/tovcufracls_meshio.h"
#include "app/run/tovcufracls_parseinputfile.h"

namespace tovcuda {
namespace fractallevelset {

struct jobestimate {
    double cells = 0;        // cells the run walks
    double triangles = 0;    // estimated from a sampled count
    double bytes = 0;        // estimated output size for the format (0 for modes 2 and 3)
    double free_bytes = -1;  // free space of the output's file system (-1: unknown, or no file)
    double seconds = 0;      // estimated wall time of the whole run
    bool sampled = false;    // false: the job was small enough to skip the estimate
};

// Jobs below this many walked cells run in about a second here (128^3 takes well under one):
// sampling them would tell nothing worth the wait.
constexpr double estimate_min_cells = 2.0 * 1024 * 1024;

// Estimates the run of pars (checked by inputpars_check; its mode, grid, and the output's
// format with binarystl; outpath for its free space). Jobs below estimate_min_cells are not sampled
// (only cells is set). Otherwise the triangles of a few thin slabs of whole z-layers spread evenly
// over the box are counted (each its own unpadded grid) and scaled by the whole grid's cells; the
// time follows from the sample's own time per cell and the format's measured cost per facet. Runs
// separate counts only: the run itself is unchanged. Returns 1, or -1 after the pipeline's failure
// line when a sample count fails.
[[nodiscard]] int estimate_job(const inputpars& pars, const char* outpath, meshfileformat format,
                               jobestimate* e);

// Estimated bytes of t facets written in format (STL binary with binarystl; vertexnormals
// widens PLY's vertices).
double estimate_output_bytes(double t, meshfileformat format, bool binarystl, bool vertexnormals);

// Free bytes (for an unprivileged user) of the file system outpath would be written to: the
// file's own when it exists, else its folder's; -1 when unknown or when outpath is not a
// regular file (a device or a pipe takes no room).
double estimate_free_bytes(const char* outpath);

// One line on standard error, "tovcufracls: about N cells, ~T triangles, ~B written (F free),
// ~S s", in human units, leaving out what does not apply (all but the cells when not sampled).
void print_estimate(const jobestimate& e);

// True, after one "inputmain error: the output would take about B, but its file system has F
// free; ..." line, when the output clearly cannot fit: bytes * 0.9 > free_bytes >= 0.
bool estimate_refuses(const jobestimate& e, const char* outpath);

// The facets a binary STL can hold: its count is a 32-bit unsigned int.
constexpr double estimate_binarystl_max_facets = 4294967295.0;

// The least share of its sampled count a job makes. The sample is within 10 % of the true
// count on the shipped jobs (tests hold it to 25 %): a count of 0.8 of the sample is what a
// sample 25 % too high would still leave.
constexpr double estimate_low_share = 0.8;

// True, after one "inputmain error: binary STL holds at most ..." line naming the formats that
// hold more, when a sampled mode 1 job written as binary STL (binary) makes more facets than
// binary STL holds even at estimate_low_share of its sample. The writer's exact check after
// the count stays for the jobs the sample lets through.
bool estimate_refuses_binarystl(const jobestimate& e, bool binary);

// The text of n with a K, M or G suffix (powers of 1000) as print_estimate shows it, into buf.
void estimate_human_count(char* buf, int size, double n);
// The text of a byte count in B, KB, MB, GB or TB (powers of 1000), into buf.
void estimate_human_bytes(char* buf, int size, double bytes);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

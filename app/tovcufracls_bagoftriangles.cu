#include "app/tovcufracls_bagoftriangles.h"

#include <sys/stat.h>

#include <cstdio>
#include <new>

#include "app/tovcufracls_tetrahedron.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

bagoftriangles::bagoftriangles() {}

bagoftriangles::~bagoftriangles()
{
    trianglebuffer.resize(0);
}

int bagoftriangles::save_stl(const char* filename)
{
    FILE* fp = std::fopen(filename, "w+");
    if (fp == nullptr) {
        std::printf("save_stl error: could not open %s for writing.\n", filename);
        return tovcu_failure;
    }
    // A large buffer: the file is written in one pass of small formatted pieces.
    static const std::size_t bufsize = 1 << 20;
    char* buf = new (std::nothrow) char[bufsize];
    if (buf != nullptr) std::setvbuf(fp, buf, _IOFBF, bufsize);

    std::fprintf(fp, "solid levelset\n");
    const long n = trianglebuffer.length / 9;
    const float* d = trianglebuffer.data;
    for (long i = 0; i < n; ++i) {
        const float* v = d + 9 * i;
        const triangle tr(cuvec3f(v[0], v[1], v[2]), cuvec3f(v[3], v[4], v[5]),
                          cuvec3f(v[6], v[7], v[8]));
        const cuvec3f nrm = tr.normal();
        std::fprintf(fp,
                     "facet normal %1.6g %1.6g %1.6g\n"
                     "\touter loop\n"
                     "\t\tvertex %1.6g %1.6g %1.6g\n"
                     "\t\tvertex %1.6g %1.6g %1.6g\n"
                     "\t\tvertex %1.6g %1.6g %1.6g\n"
                     "\tendloop\n"
                     "endfacet\n",
                     double(nrm.x), double(nrm.y), double(nrm.z), double(tr.p0.x),
                     double(tr.p0.y), double(tr.p0.z), double(tr.p1.x), double(tr.p1.y),
                     double(tr.p1.z), double(tr.p2.x), double(tr.p2.y), double(tr.p2.z));
    }
    std::fprintf(fp, "endsolid levelset\n");
    // A full disk or a lost device must not pass as a written file.
    const bool writeerror = std::ferror(fp) != 0;
    struct stat st;
    const bool regular = fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode);
    const bool closeerror = std::fclose(fp) != 0;
    delete[] buf;
    if (writeerror || closeerror) {
        // A cut-off mesh must not be left to pass for a whole one; a device or a pipe named as
        // the output is not ours to remove.
        if (regular) std::remove(filename);
        std::printf("save_stl error: could not write %s.\n", filename);
        return tovcu_failure;
    }
    return tovcu_success;
}

}  // namespace fractallevelset
}  // namespace tovcuda

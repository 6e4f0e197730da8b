#include "app/mesh/tovcufracls_bagoftriangles.h"

#include <sys/stat.h>

#include <cstdio>

#include "app/mesh/tovcufracls_stlwriter.h"
#include "app/util/tovcufracls_report.h"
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
        report_failure("save_stl error: could not open %s for writing.\n", filename);
        return tovcu_failure;
    }
    // The text is formatted with the bytes of "%1.6g" into a large buffer that reaches the
    // file in few writes.
    const long n = trianglebuffer.length / 9;
    const bool written = stl_write_ascii(fp, trianglebuffer.data, n);
    // A full disk or a lost device must not pass as a written file.
    const bool writeerror = !written || std::ferror(fp) != 0;
    struct stat st;
    const bool regular = fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode);
    const bool closeerror = std::fclose(fp) != 0;
    if (writeerror || closeerror) {
        // A cut-off mesh must not be left to pass for a whole one; a device or a pipe named as
        // the output is not ours to remove.
        if (regular) std::remove(filename);
        report_failure("save_stl error: could not write %s.\n", filename);
        return tovcu_failure;
    }
    return tovcu_success;
}

}  // namespace fractallevelset
}  // namespace tovcuda

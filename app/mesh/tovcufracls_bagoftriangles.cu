#include "app/mesh/tovcufracls_bagoftriangles.h"

#include <cstdio>

#include "app/mesh/tovcufracls_outputfile.h"
#include "app/mesh/tovcufracls_stlwriter.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

bagoftriangles::bagoftriangles() {}

bagoftriangles::~bagoftriangles() { trianglebuffer.resize(0); }

int bagoftriangles::save_stl(const char* filename)
{
    outputfile out;
    if (!out.open(filename)) {
        report_failure("save_stl error: could not open %s for writing.\n", filename);
        return tovcu_failure;
    }
    // The text is formatted with the bytes of "%1.6g" into a large buffer that reaches the
    // file in few writes.
    const long n = trianglebuffer.length / 9;
    const bool written = stl_write_ascii(out.file(), trianglebuffer.data, n);
    // A full disk or a lost device must not pass as a written file, nor leave a cut-off one.
    if (!written) out.abort();
    if (!out.commit()) {
        report_failure("save_stl error: could not write %s.\n", filename);
        return tovcu_failure;
    }
    return tovcu_success;
}

}  // namespace fractallevelset
}  // namespace tovcuda

#include "app/mesh/tovcufracls_bagoftriangles.h"

#include "app/mesh/tovcufracls_meshstream.h"

namespace tovcuda {
namespace fractallevelset {

bagoftriangles::bagoftriangles() {}

bagoftriangles::~bagoftriangles() { trianglebuffer.resize(0); }

int bagoftriangles::save_stl(const char* filename)
{
    return meshstream_save_stl(filename, trianglebuffer.data, trianglebuffer.length, false);
}

}  // namespace fractallevelset
}  // namespace tovcuda

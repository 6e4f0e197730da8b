#include "app/run/tovcufracls_stats.h"

#include <cmath>
#include <string>

#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

std::string json_string(const char* s)
{
    std::string r = "\"";
    for (const char* p = s; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            r += '\\';
            r += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            r += buf;
        } else {
            r += char(c);
        }
    }
    return r + "\"";
}

// JSON has no NaN or infinity: those become null.
std::string json_number(double v)
{
    if (!std::isfinite(v)) return "null";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

}  // namespace

int runstats_write_json(std::FILE* out, const runstats& s)
{
    std::string j = "{";
    j += "\"version\":" + json_string(s.version);
    j += ",\"build\":{\"backend\":" + json_string(s.backend) + ",\"simd\":" + json_string(s.simd) +
         ",\"processes\":" + std::to_string(s.processes) + "}";
    j += ",\"output\":" + json_string(s.output);
    j += ",\"format\":" + json_string(s.format);
    j += ",\"facets\":" + std::to_string(s.topology ? s.mesh.facets : s.triangles);
    if (s.topology) {
        const meshstats& m = s.mesh;
        j += ",\"vertices\":" + std::to_string(m.vertices);
        j += ",\"edges\":" + std::to_string(m.edges);
        j += ",\"pieces\":" + std::to_string(m.pieces);
        j += ",\"open_edges\":" + std::to_string(m.open_edges);
        j += ",\"nonmanifold_edges\":" + std::to_string(m.nonmanifold_edges);
        j += ",\"unpaired_edges\":" + std::to_string(m.unpaired_edges);
        j += ",\"volume\":" + json_number(m.volume);
        j += ",\"area\":" + json_number(m.area);
        j += ",\"bbox\":{\"min\":[" + json_number(m.bbmin[0]) + "," + json_number(m.bbmin[1]) +
             "," + json_number(m.bbmin[2]) + "],\"max\":[" + json_number(m.bbmax[0]) + "," +
             json_number(m.bbmax[1]) + "," + json_number(m.bbmax[2]) + "]}";
    } else if (s.area >= 0.0) {
        j += ",\"area\":" + json_number(s.area);
    }
    j += ",\"seconds\":" + json_number(s.seconds);
    j += "}\n";
    if (std::fputs(j.c_str(), out) < 0 || std::fflush(out) != 0) return tovcu_failure;
    return tovcu_success;
}

}  // namespace fractallevelset
}  // namespace tovcuda

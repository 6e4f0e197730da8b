// 3MF writer: the format's model XML (core schema, 2015/02) in an Open Packaging zip (APPNOTE 6.3
// local headers, central directory, ZIP64 end records when needed).

#include "app/mesh/tovcufracls_threemf.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/util/tovcufracls_progress.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

const char content_types[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"model\" "
    "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>"
    "</Types>\n";
const char package_rels[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
    "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>"
    "</Relationships>\n";
const char model_head[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<model unit=\"millimeter\" xml:lang=\"en-US\" "
    "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
    " <metadata name=\"Application\">tovcufracls</metadata>\n"
    " <resources>\n  <object id=\"1\" type=\"model\">\n   <mesh>\n    <vertices>\n";
const char model_middle[] = "    </vertices>\n    <triangles>\n";
const char model_tail[] =
    "    </triangles>\n   </mesh>\n  </object>\n </resources>\n"
    " <build>\n  <item objectid=\"1\"/>\n </build>\n</model>\n";

struct crc_table {
    uint32_t t[256];
    crc_table()
    {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
    }
};

// Where the model's bytes go: counted and checksummed always, written when out is set.
struct modelsink {
    std::FILE* out = nullptr;
    uint64_t size = 0;
    unsigned long crc = 0;
    bool ok = true;
    char buf[1 << 16];
    std::size_t used = 0;

    void put(const char* p, std::size_t n)
    {
        if (used + n > sizeof buf) flush();
        std::memcpy(buf + used, p, n);
        used += n;
    }
    void flush()
    {
        crc = zip_crc32(crc, buf, used);
        size += used;
        if (out != nullptr && used > 0 && std::fwrite(buf, 1, used, out) != used) ok = false;
        used = 0;
    }
};

bool proper(const int32_t* f) { return f[0] != f[1] && f[1] != f[2] && f[0] != f[2]; }

void format_model(const weldedmesh& wm, modelsink* s, long* dropped)
{
    s->put(model_head, sizeof model_head - 1);
    char line[160];
    const long total = wm.nvertices + wm.nfaces;
    for (long v = 0; v < wm.nvertices; ++v) {
        if (s->out != nullptr && (v & 0xffff) == 0) progress_report("writing mesh", v, total);
        char* p = line;
        const char* names[3] = {"     <vertex x=\"", "\" y=\"", "\" z=\""};
        for (int k = 0; k < 3; ++k) {
            const std::size_t n = std::strlen(names[k]);
            std::memcpy(p, names[k], n);
            p += n;
            p = std::to_chars(p, line + sizeof line, wm.vertices[3 * v + k]).ptr;
        }
        std::memcpy(p, "\"/>\n", 4);
        s->put(line, std::size_t(p + 4 - line));
    }
    s->put(model_middle, sizeof model_middle - 1);
    long skipped = 0;
    for (long f = 0; f < wm.nfaces; ++f) {
        if (s->out != nullptr && (f & 0xffff) == 0)
            progress_report("writing mesh", wm.nvertices + f, total);
        const int32_t* idx = wm.faces + 3 * f;
        if (!proper(idx)) {
            ++skipped;
            continue;
        }
        char* p = line;
        const char* names[3] = {"     <triangle v1=\"", "\" v2=\"", "\" v3=\""};
        for (int k = 0; k < 3; ++k) {
            const std::size_t n = std::strlen(names[k]);
            std::memcpy(p, names[k], n);
            p += n;
            p = std::to_chars(p, line + sizeof line, idx[k]).ptr;
        }
        std::memcpy(p, "\"/>\n", 4);
        s->put(line, std::size_t(p + 4 - line));
    }
    s->put(model_tail, sizeof model_tail - 1);
    s->flush();
    if (dropped != nullptr) *dropped = skipped;
}

void le(std::string& b, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) b += char((v >> (8 * i)) & 0xff);
}

struct zipentry {
    const char* name;
    uint64_t size;
    unsigned long crc;
    uint64_t offset;
    bool zip64() const { return size >= 0xffffffffu || offset >= 0xffffffffu; }
};

// The local header of a stored entry (sizes known in advance, so no data descriptor).
std::string local_header(const zipentry& e)
{
    std::string b;
    const bool big = e.size >= 0xffffffffu;
    le(b, 0x04034b50, 4);
    le(b, big ? 45 : 20, 2);  // version needed
    le(b, 0, 2);              // flags
    le(b, 0, 2);              // stored
    le(b, 0, 2);              // time 00:00
    le(b, 0x21, 2);           // date 1980-01-01: the same bytes on every run
    le(b, e.crc, 4);
    le(b, big ? 0xffffffffu : e.size, 4);
    le(b, big ? 0xffffffffu : e.size, 4);
    le(b, std::strlen(e.name), 2);
    le(b, big ? 20 : 0, 2);
    b += e.name;
    if (big) {
        le(b, 0x0001, 2);
        le(b, 16, 2);
        le(b, e.size, 8);
        le(b, e.size, 8);
    }
    return b;
}

std::string central_header(const zipentry& e)
{
    std::string b;
    const bool big = e.zip64();
    le(b, 0x02014b50, 4);
    le(b, big ? 45 : 20, 2);  // made by (MS-DOS attributes)
    le(b, big ? 45 : 20, 2);
    le(b, 0, 2);
    le(b, 0, 2);
    le(b, 0, 2);
    le(b, 0x21, 2);
    le(b, e.crc, 4);
    le(b, big ? 0xffffffffu : e.size, 4);
    le(b, big ? 0xffffffffu : e.size, 4);
    le(b, std::strlen(e.name), 2);
    le(b, big ? 28 : 0, 2);
    le(b, 0, 2);  // comment
    le(b, 0, 2);  // disk
    le(b, 0, 2);  // internal attributes
    le(b, 0, 4);  // external attributes
    le(b, big ? 0xffffffffu : e.offset, 4);
    b += e.name;
    if (big) {
        le(b, 0x0001, 2);
        le(b, 24, 2);
        le(b, e.size, 8);
        le(b, e.size, 8);
        le(b, e.offset, 8);
    }
    return b;
}

bool write_all(std::FILE* out, const std::string& b)
{
    return std::fwrite(b.data(), 1, b.size(), out) == b.size();
}

}  // namespace

unsigned long zip_crc32(unsigned long crc, const void* data, std::size_t n)
{
    static const crc_table table;
    uint32_t c = uint32_t(crc) ^ 0xffffffffu;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) c = table.t[(c ^ p[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

int write_3mf(std::FILE* out, const weldedmesh& wm, long* dropped)
{
    modelsink* measure = new modelsink;
    format_model(wm, measure, dropped);
    zipentry entries[3] = {
        {"[Content_Types].xml", sizeof content_types - 1,
         zip_crc32(0, content_types, sizeof content_types - 1), 0},
        {"_rels/.rels", sizeof package_rels - 1,
         zip_crc32(0, package_rels, sizeof package_rels - 1), 0},
        {"3D/3dmodel.model", measure->size, measure->crc, 0},
    };
    delete measure;

    uint64_t at = 0;
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
        entries[i].offset = at;
        const std::string h = local_header(entries[i]);
        ok = write_all(out, h);
        at += h.size();
        if (i == 0) ok = ok && write_all(out, std::string(content_types, sizeof content_types - 1));
        if (i == 1) ok = ok && write_all(out, std::string(package_rels, sizeof package_rels - 1));
        if (i == 2) {
            modelsink* w = new modelsink;
            w->out = out;
            format_model(wm, w, nullptr);
            // The same bytes twice, or the header lies.
            ok = ok && w->ok && w->size == entries[2].size && w->crc == entries[2].crc;
            delete w;
        }
        at += entries[i].size;
    }
    if (!ok) return tovcu_failure;

    std::string cd;
    bool big = false;
    for (const zipentry& e : entries) {
        cd += central_header(e);
        big = big || e.zip64();
    }
    const uint64_t cdoffset = at;
    big = big || cdoffset >= 0xffffffffu;
    std::string end;
    if (big) {
        le(end, 0x06064b50, 4);  // ZIP64 end of central directory record
        le(end, 44, 8);
        le(end, 45, 2);
        le(end, 45, 2);
        le(end, 0, 4);
        le(end, 0, 4);
        le(end, 3, 8);
        le(end, 3, 8);
        le(end, cd.size(), 8);
        le(end, cdoffset, 8);
        le(end, 0x07064b50, 4);  // its locator
        le(end, 0, 4);
        le(end, cdoffset + cd.size(), 8);
        le(end, 1, 4);
    }
    le(end, 0x06054b50, 4);
    le(end, 0, 2);
    le(end, 0, 2);
    le(end, 3, 2);
    le(end, 3, 2);
    le(end, cd.size(), 4);
    le(end, big ? 0xffffffffu : cdoffset, 4);
    le(end, 0, 2);
    if (!write_all(out, cd) || !write_all(out, end)) return tovcu_failure;
    return tovcu_success;
}

}  // namespace fractallevelset
}  // namespace tovcuda

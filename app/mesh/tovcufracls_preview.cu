#include "app/mesh/tovcufracls_preview.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/cell/tovcufracls_tetrahedron.h"
#include "app/mesh/tovcufracls_outputfile.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/tovcumath.h"

#if TOVCUFRACLS_HAVE_PNG
#include <png.h>
#endif

namespace tovcuda {
namespace fractallevelset {

namespace {

// Host-only camera arithmetic in double: the picture need not be bit-identical anywhere.
struct dvec {
    double x, y, z;
};
inline dvec dv(double x, double y, double z) { return dvec{x, y, z}; }
inline dvec operator-(const dvec& a, const dvec& b) { return dv(a.x - b.x, a.y - b.y, a.z - b.z); }
inline dvec operator+(const dvec& a, const dvec& b) { return dv(a.x + b.x, a.y + b.y, a.z + b.z); }
inline dvec operator*(double s, const dvec& a) { return dv(s * a.x, s * a.y, s * a.z); }
inline double dot(const dvec& a, const dvec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline dvec cross(const dvec& a, const dvec& b)
{
    return dv(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline dvec unit(const dvec& a)
{
    const double n = std::sqrt(dot(a, a));
    return n > 0.0 ? (1.0 / n) * a : a;
}

const int supersample = 2;

// An orthographic view: toward is the direction to the viewer; screen x runs along right, y
// along up; depth grows toward the viewer.
struct view {
    dvec toward, right, up, centre;
    double scale, halfw, halfh;

    void project(const dvec& p, double* X, double* Y, double* Z) const
    {
        const dvec d = p - centre;
        *X = halfw + scale * dot(d, right);
        *Y = halfh - scale * dot(d, up);
        *Z = dot(d, toward);
    }
};

view make_view(int w, int h, const cuvec3f& bmin, const cuvec3f& bmax)
{
    view v;
    v.toward = unit(dv(1.0, -1.3, 0.9));
    const dvec ahead = -1.0 * v.toward;
    v.right = unit(cross(ahead, dv(0.0, 0.0, 1.0)));
    v.up = cross(v.right, ahead);
    v.halfw = 0.5 * w;
    v.halfh = 0.5 * h;
    const dvec lo = dv(bmin.x, bmin.y, bmin.z), hi = dv(bmax.x, bmax.y, bmax.z);
    v.centre = 0.5 * (lo + hi);
    double xmin = 0.0, xmax = 0.0, ymin = 0.0, ymax = 0.0;
    for (int k = 0; k < 8; ++k) {
        const dvec c = dv((k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z);
        const dvec d = c - v.centre;
        const double sx = dot(d, v.right), sy = dot(d, v.up);
        if (k == 0 || sx < xmin) xmin = sx;
        if (k == 0 || sx > xmax) xmax = sx;
        if (k == 0 || sy < ymin) ymin = sy;
        if (k == 0 || sy > ymax) ymax = sy;
    }
    // The box's outline fills 90% of the tighter dimension; a flat or unusable box keeps 1.
    const double sx = xmax - xmin > 0.0 ? 0.9 * w / (xmax - xmin) : 0.0;
    const double sy = ymax - ymin > 0.0 ? 0.9 * h / (ymax - ymin) : 0.0;
    double s = sx > 0.0 && sy > 0.0 ? (sx < sy ? sx : sy) : (sx > 0.0 ? sx : sy);
    if (!(s > 0.0) || !std::isfinite(s)) s = 1.0;
    if (!std::isfinite(v.centre.x + v.centre.y + v.centre.z)) v.centre = dv(0.0, 0.0, 0.0);
    v.scale = s;
    // Centre the outline itself, which need not be symmetric about the box centre's image.
    v.halfw -= s * 0.5 * (xmin + xmax);
    v.halfh += s * 0.5 * (ymin + ymax);
    return v;
}

void background(unsigned char* rgb, int w, int h)
{
    for (int y = 0; y < h; ++y) {
        const double t = h > 1 ? double(y) / double(h - 1) : 0.0;
        const unsigned char c[3] = {(unsigned char)(236 - 40 * t), (unsigned char)(239 - 38 * t),
                                    (unsigned char)(244 - 30 * t)};
        for (int x = 0; x < w; ++x) std::memcpy(rgb + 3 * (std::size_t(y) * w + x), c, 3);
    }
}

void raster_triangle(const view& v, const float* t, int w, int h, float* depth, unsigned char* rgb)
{
    const cuvec3f nf = triangle_from_floats(t).normal();
    if (nf.x == 0.0f && nf.y == 0.0f && nf.z == 0.0f) return;
    dvec n = dv(nf.x, nf.y, nf.z);
    // Facing the viewer by its own orientation: warm; its back: cool.
    const bool front = dot(n, v.toward) >= 0.0;
    if (!front) n = -1.0 * n;
    const dvec light = unit(v.toward + 0.5 * v.up - 0.35 * v.right);
    double lam = dot(n, light);
    if (lam < 0.0) lam = 0.0;
    const double shade = 0.22 + 0.78 * lam;
    const double base[3] = {front ? 232.0 : 120.0, front ? 178.0 : 150.0, front ? 112.0 : 214.0};
    unsigned char col[3];
    for (int k = 0; k < 3; ++k) {
        double c = base[k] * shade;
        col[k] = (unsigned char)(c > 255.0 ? 255.0 : c);
    }

    double X[3], Y[3], Z[3];
    for (int k = 0; k < 3; ++k)
        v.project(dv(t[3 * k], t[3 * k + 1], t[3 * k + 2]), X + k, Y + k, Z + k);
    const double area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (!(std::fabs(area) > 1e-12)) return;
    double fx0 = X[0], fx1 = X[0], fy0 = Y[0], fy1 = Y[0];
    for (int k = 1; k < 3; ++k) {
        fx0 = X[k] < fx0 ? X[k] : fx0;
        fx1 = X[k] > fx1 ? X[k] : fx1;
        fy0 = Y[k] < fy0 ? Y[k] : fy0;
        fy1 = Y[k] > fy1 ? Y[k] : fy1;
    }
    if (!(fx1 >= 0.0 && fy1 >= 0.0 && fx0 < w && fy0 < h)) return;
    const int x0 = fx0 > 0.0 ? int(fx0) : 0, x1 = fx1 < w - 1 ? int(fx1) : w - 1;
    const int y0 = fy0 > 0.0 ? int(fy0) : 0, y1 = fy1 < h - 1 ? int(fy1) : h - 1;
    const double inv = 1.0 / area;
    for (int y = y0; y <= y1; ++y) {
        const double py = y + 0.5;
        for (int x = x0; x <= x1; ++x) {
            const double px = x + 0.5;
            const double b0 = ((X[1] - px) * (Y[2] - py) - (X[2] - px) * (Y[1] - py)) * inv;
            const double b1 = ((X[2] - px) * (Y[0] - py) - (X[0] - px) * (Y[2] - py)) * inv;
            const double b2 = 1.0 - b0 - b1;
            if (b0 < 0.0 || b1 < 0.0 || b2 < 0.0) continue;
            const float z = float(b0 * Z[0] + b1 * Z[1] + b2 * Z[2]);
            const std::size_t i = std::size_t(y) * w + x;
            if (z <= depth[i]) continue;
            depth[i] = z;
            std::memcpy(rgb + 3 * i, col, 3);
        }
    }
}

// The box's twelve edges, hidden where the surface is in front of them.
void raster_box(const view& v, const cuvec3f& bmin, const cuvec3f& bmax, int w, int h,
                const float* depth, unsigned char* rgb)
{
    const dvec lo = dv(bmin.x, bmin.y, bmin.z), hi = dv(bmax.x, bmax.y, bmax.z);
    const unsigned char col[3] = {96, 100, 112};
    for (int a = 0; a < 8; ++a) {
        for (int bit = 1; bit < 8; bit <<= 1) {
            if (a & bit) continue;
            const int b = a | bit;
            const dvec pa = dv((a & 1) ? hi.x : lo.x, (a & 2) ? hi.y : lo.y, (a & 4) ? hi.z : lo.z);
            const dvec pb = dv((b & 1) ? hi.x : lo.x, (b & 2) ? hi.y : lo.y, (b & 4) ? hi.z : lo.z);
            double Xa, Ya, Za, Xb, Yb, Zb;
            v.project(pa, &Xa, &Ya, &Za);
            v.project(pb, &Xb, &Yb, &Zb);
            const double len = std::sqrt((Xb - Xa) * (Xb - Xa) + (Yb - Ya) * (Yb - Ya));
            if (!std::isfinite(len)) continue;
            const int steps = int(2.0 * len) + 1;
            // A tolerance in depth keeps edges that lie in a face of the surface visible.
            const double tol = 1e-3 * (std::fabs(Za) + std::fabs(Zb) + 1e-6);
            for (int s = 0; s <= steps && steps < 100000; ++s) {
                const double f = double(s) / steps;
                const double X = Xa + f * (Xb - Xa), Y = Ya + f * (Yb - Ya), Z = Za + f * (Zb - Za);
                for (int dy = 0; dy < supersample; ++dy) {
                    const int x = int(X), y = int(Y) + dy;
                    if (x < 0 || y < 0 || x >= w || y >= h) continue;
                    const std::size_t i = std::size_t(y) * w + x;
                    if (Z + tol < depth[i]) continue;
                    std::memcpy(rgb + 3 * i, col, 3);
                }
            }
        }
    }
}

}  // namespace

int render_preview(unsigned char* rgb, int width, int height, const float* tris, long nfloats,
                   const cuvec3f& boxmin, const cuvec3f& boxmax)
{
    const int w = width * supersample, h = height * supersample;
    const std::size_t npix = std::size_t(w) * std::size_t(h);
    float* depth = new (std::nothrow) float[npix];
    unsigned char* big = new (std::nothrow) unsigned char[3 * npix];
    if (depth == nullptr || big == nullptr) {
        delete[] depth;
        delete[] big;
        return tovcu_failure;
    }
    for (std::size_t i = 0; i < npix; ++i) depth[i] = -finf;
    background(big, w, h);
    const view v = make_view(w, h, boxmin, boxmax);
    const long ntris = nfloats >= 9 ? nfloats / 9 : 0;
    for (long i = 0; i < ntris; ++i) {
        if ((i & 0x3fff) == 0) progress_report("drawing preview", i, ntris);
        raster_triangle(v, tris + 9 * i, w, h, depth, big);
    }
    raster_box(v, boxmin, boxmax, w, h, depth, big);

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int k = 0; k < 3; ++k) {
                int sum = 0;
                for (int dy = 0; dy < supersample; ++dy) {
                    for (int dx = 0; dx < supersample; ++dx) {
                        sum += big[3 * ((std::size_t(y) * supersample + dy) * w +
                                        std::size_t(x) * supersample + dx) +
                                   k];
                    }
                }
                rgb[3 * (std::size_t(y) * width + x) + k] =
                    (unsigned char)((sum + supersample * supersample / 2) /
                                    (supersample * supersample));
            }
        }
    }
    delete[] depth;
    delete[] big;
    return tovcu_success;
}

bool preview_png_supported()
{
#if TOVCUFRACLS_HAVE_PNG
    return true;
#else
    return false;
#endif
}

int check_preview_output(const char* filename)
{
    if (!preview_png_supported()) {
        report_failure(
            "save_preview error: this program was built without PNG support; %s not "
            "written.\n",
            filename);
        return tovcu_failure;
    }
    int err = 0;
    if (outputfile_check(filename, &err)) return tovcu_success;
    outputfile_report_open("save_preview", filename, err);
    return tovcu_failure;
}

int save_preview(const char* filename, const float* tris, long nfloats, const cuvec3f& boxmin,
                 const cuvec3f& boxmax, outputfile* held)
{
#if TOVCUFRACLS_HAVE_PNG
    const int w = preview_width, h = preview_height;
    unsigned char* rgb = new (std::nothrow) unsigned char[std::size_t(3) * w * h];
    if (rgb == nullptr ||
        render_preview(rgb, w, h, tris, nfloats, boxmin, boxmax) != tovcu_success) {
        delete[] rgb;
        report_failure("save_preview error: out of memory rendering %s.\n", filename);
        return tovcu_failure;
    }
    outputfile out;
    if (!out.open(filename)) {
        delete[] rgb;
        outputfile_report_open("save_preview", filename, out.error());
        return tovcu_failure;
    }
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = PNG_FORMAT_RGB;
    errno = 0;
    const int written = png_image_write_to_stdio(&image, out.file(), 0, rgb, 0, nullptr);
    const int err = errno != 0 ? errno : EIO;
    png_image_free(&image);
    delete[] rgb;
    if (!written) {
        out.abort();
        outputfile_report_write("save_preview", filename, err);
        return tovcu_failure;
    }
    return outputfile_end(&out, held, "save_preview", filename);
#else
    (void)tris;
    (void)nfloats;
    (void)boxmin;
    (void)boxmax;
    (void)held;
    report_failure(
        "save_preview error: this program was built without PNG support; %s not written.\n",
        filename);
    return tovcu_failure;
#endif
}

}  // namespace fractallevelset
}  // namespace tovcuda

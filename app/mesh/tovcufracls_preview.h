#ifndef TOVCUFRACLS_PREVIEW_H
#define TOVCUFRACLS_PREVIEW_H

#include "gpulib/cuvec3f.h"

namespace tovcuda {
namespace fractallevelset {

class outputfile;

static const int preview_width = 800;
static const int preview_height = 600;

// Renders the mesh (nfloats floats, 9 per triangle; tris may be null when nfloats < 9) on the
// CPU into rgb, width * height pixels of 3 bytes, rows from the top: a shaded surface in
// orthographic projection from a fixed oblique view (from +x, -y, above) that frames the box
// from boxmin to boxmax, over a plain background; the box's edges are drawn thinly. Faces
// turned toward the viewer and away from it get different colours. Supersampled, so edges are
// smooth. Returns 1, or -1 when memory for the sample buffers runs out (prints nothing).
int render_preview(unsigned char* rgb, int width, int height, const float* tris, long nfloats,
                   const cuvec3f& boxmin, const cuvec3f& boxmax);

// True when the program was built with PNG support (libpng); save_preview refuses otherwise.
bool preview_png_supported();

// Renders the mesh at preview_width x preview_height and writes it as a PNG file. Returns 1,
// or -1 after one "save_preview error: ..." line naming the path when the file cannot be
// opened or written, memory runs out, or the program was built without PNG support. With held
// the file is only finished and handed to *held, for the caller to publish
// (outputfile_publish) once every output of the run is finished.
int save_preview(const char* filename, const float* tris, long nfloats, const cuvec3f& boxmin,
                 const cuvec3f& boxmax, outputfile* held = nullptr);

// Before any work: 1 when save_preview could write filename, else -1 after the line
// save_preview would print (no PNG support, or "could not open ... for writing: <reason>.").
int check_preview_output(const char* filename);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

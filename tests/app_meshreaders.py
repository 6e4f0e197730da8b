"""Reads the program's mesh and picture files with independent readers and compares them.

Run by the program tests with the system Python (Debian's numpy-stl and meshio):
  stl ASCII.stl BINARY.stl        binary STL equals the ASCII STL, facet for facet
  indexed BINARY.stl MESH         a PLY or OBJ file has the same facets, welded
  clean MESH.stl                  no zero-area facets, no facet pairs of opposite orientation
  split BINARY.stl MESH           a PLY or OBJ file has the same facets; vertices may repeat
  manifold MESH                   no edge of more than two facets, the two of an edge run it
                                  opposite ways, each vertex's facets form one fan
  closed MESH                     manifold and without an open edge; each piece (facets joined
                                  through vertices) encloses the same volume about any origin,
                                  and the whole a positive volume, the sum of the pieces'
  normals MESH                    unit vertex normals, each on the side its facets face
  png FILE.png WIDTH HEIGHT       a valid PNG of that size that is not one flat colour
Prints "ok ..." and exits 0, or prints the mismatch and exits 1.
"""

import struct
import sys
import warnings
import zlib

warnings.simplefilter("ignore")

import numpy as np  # noqa: E402


def fail(msg):
    print(msg)
    sys.exit(1)


def load_stl(path):
    from stl import mesh

    # The normals as written, not recomputed by the reader.
    return mesh.Mesh.from_file(path, calculate_normals=False)


def check_stl(ascii_path, binary_path):
    with open(binary_path, "rb") as f:
        raw = f.read()
    if raw[:5] == b"solid":
        fail("binary header begins with solid")
    (n,) = struct.unpack("<I", raw[80:84])
    if len(raw) != 84 + 50 * n:
        fail("size %d is not 84 + 50 * %d" % (len(raw), n))
    a = load_stl(ascii_path)
    b = load_stl(binary_path)
    if len(a.vectors) != n or len(b.vectors) != n:
        fail("facet counts: ascii %d, binary %d, header %d" % (len(a.vectors), len(b.vectors), n))
    # The ASCII text is the binary float printed with %1.6g: equal after the same rounding.
    def rounded(x):
        return np.array([np.float32("%1.6g" % float(v)) for v in x.ravel()], dtype=np.float32)

    if not np.array_equal(rounded(b.vectors), a.vectors.ravel()):
        fail("vertices differ")
    if not np.array_equal(rounded(b.normals), a.normals.ravel()):
        fail("normals differ")
    attrs = np.frombuffer(raw[84:], dtype=np.uint8).reshape(-1, 50)[:, 48:] if n else []
    if n and attrs.any():
        fail("attribute bytes are not zero")
    print("ok %d facets" % n)


def check_indexed(binary_path, path, welded=True):
    import meshio

    ref = load_stl(binary_path).vectors.astype(np.float32)
    m = meshio.read(path)
    tris = [c.data for c in m.cells if c.type == "triangle"]
    faces = np.concatenate(tris) if tris else np.zeros((0, 3), dtype=np.int64)
    points = np.asarray(m.points).astype(np.float32)
    if len(faces) != len(ref):
        fail("facet count %d, STL %d" % (len(faces), len(ref)))
    got = points[faces] if len(faces) else np.zeros((0, 3, 3), dtype=np.float32)
    # Same facets in the same order with the same vertex order (so orientation), bit for bit.
    if not np.array_equal(got.view(np.uint32), ref.view(np.uint32)):
        bad = np.nonzero((got.view(np.uint32) != ref.view(np.uint32)).any(axis=(1, 2)))[0]
        fail("facet %d differs: %s vs %s" % (bad[0], got[bad[0]], ref[bad[0]]))
    unique = len(np.unique(ref.reshape(-1, 3).view(np.uint32), axis=0)) if len(ref) else 0
    if not welded and len(points) < unique:
        fail("%d vertices, fewer than the %d distinct in the STL" % (len(points), unique))
    if welded and len(points) != unique:
        fail("%d vertices, %d distinct in the STL" % (len(points), unique))
    print("ok %d facets %d vertices" % (len(faces), len(points)))


def read_faces(path):
    import meshio

    m = meshio.read(path)
    tris = [c.data for c in m.cells if c.type == "triangle"]
    faces = np.concatenate(tris) if tris else np.zeros((0, 3), dtype=np.int64)
    return m, np.asarray(m.points, dtype=np.float64), faces.astype(np.int64)


def check_manifold(path):
    _, points, faces = read_faces(path)
    n = len(faces)
    a = faces.ravel()
    b = faces[:, [1, 2, 0]].ravel()
    lo, hi = np.minimum(a, b), np.maximum(a, b)
    order = np.lexsort((hi, lo))
    key = lo[order] * (len(points) + 1) + hi[order]
    starts = np.flatnonzero(np.r_[True, key[1:] != key[:-1]])
    counts = np.diff(np.r_[starts, len(key)])
    if (counts > 2).any():
        e = order[starts[np.argmax(counts > 2)]]
        fail("edge %d-%d has %d facets" % (lo[e], hi[e], counts[np.argmax(counts > 2)]))
    two = starts[counts == 2]
    h1, h2 = order[two], order[two + 1]
    if (a[h1] == a[h2]).any():
        e = h1[np.argmax(a[h1] == a[h2])]
        fail("edge %d-%d runs the same way in both facets" % (lo[e], hi[e]))
    # Corners (3 * facet + k) at the same vertex are one fan when joined through the two
    # facets of an edge: the start of one half-edge with the end of the other.
    nxt = lambda h: h - h % 3 + (h + 1) % 3
    pa = np.r_[h1, nxt(h1)]
    pb = np.r_[nxt(h2), h2]
    label = np.arange(3 * n)
    while True:
        m = np.minimum(label[pa], label[pb])
        new = label.copy()
        np.minimum.at(new, pa, m)
        np.minimum.at(new, pb, m)
        new = new[new]
        if np.array_equal(new, label):
            break
        label = new
    fans = len(np.unique(np.stack([a, label], axis=1), axis=0))
    used = len(np.unique(a))
    if fans != used:
        fail("%d fans at %d vertices" % (fans, used))
    if used != len(points):
        fail("%d vertices, %d used by facets" % (len(points), used))
    v = points[faces]
    vol = float(np.einsum("ij,ij->i", v[:, 0], np.cross(v[:, 1], v[:, 2])).sum()) / 6.0
    print("ok %d facets %d vertices %d open edges volume %.9g" %
          (n, len(points), int((counts == 1).sum()), vol))


def check_closed(path):
    _, points, faces = read_faces(path)
    n = len(faces)
    a = faces.ravel()
    b = faces[:, [1, 2, 0]].ravel()
    # Every directed edge is matched by its reverse exactly once: two facets per edge, run
    # opposite ways, and no edge left open.
    directed = a * (len(points) + 1) + b
    reverse = b * (len(points) + 1) + a
    if len(np.unique(directed)) != len(directed):
        fail("a directed edge occurs twice")
    missing = ~np.isin(directed, reverse)
    if missing.any():
        e = np.argmax(missing)
        fail("%d open edges, e.g. %d-%d" % (int(missing.sum()), a[e], b[e]))
    # Pieces: the facets joined through shared vertices (union-find by repeated minimum).
    label = np.arange(len(points))
    while True:
        m = label[faces].min(axis=1)
        new = label.copy()
        for k in range(3):
            np.minimum.at(new, faces[:, k], m)
        new = new[new]
        if np.array_equal(new, label):
            break
        label = new
    piece = label[faces[:, 0]]
    ids, piece = np.unique(piece, return_inverse=True)
    v = points[faces]

    def volumes(origin):
        w = v - origin
        per = np.einsum("ij,ij->i", w[:, 0], np.cross(w[:, 1], w[:, 2])) / 6.0
        return np.bincount(piece, weights=per, minlength=len(ids))

    at0 = volumes(np.zeros(3))
    shifted = volumes(np.array([3.0, -2.0, 5.0]))
    scale = np.abs(v).max() ** 3 * 1e-9 * max(1, n)
    if not np.allclose(at0, shifted, rtol=0, atol=scale):
        k = int(np.argmax(np.abs(at0 - shifted)))
        fail("piece %d encloses %.9g about 0 but %.9g about another origin" %
             (k, at0[k], shifted[k]))
    total = float(np.einsum("ij,ij->i", v[:, 0], np.cross(v[:, 1], v[:, 2])).sum()) / 6.0
    if not total > 0:
        fail("signed volume %.9g is not positive" % total)
    if abs(total - at0.sum()) > scale:
        fail("signed volume %.9g, pieces sum to %.9g" % (total, at0.sum()))
    print("ok %d facets %d vertices %d pieces volume %.9g" % (n, len(points), len(ids), total))


def check_normals(path):
    m, points, faces = read_faces(path)
    n = m.point_data.get("normals", m.point_data.get("obj:vn"))
    if n is None:
        n = np.stack([m.point_data[k] for k in ("nx", "ny", "nz")], axis=1) \
            if "nx" in m.point_data else None
    if n is None:
        fail("no vertex normals in %s (point data %s)" % (path, list(m.point_data)))
    n = np.asarray(n, dtype=np.float64)
    if n.shape != points.shape:
        fail("normals of shape %s for %d points" % (n.shape, len(points)))
    v = points[faces]
    c = np.cross(v[:, 1] - v[:, 0], v[:, 2] - v[:, 0])
    acc = np.zeros_like(points)
    scale = np.zeros(len(points))
    for k in range(3):
        np.add.at(acc, faces[:, k], c)
        np.add.at(scale, faces[:, k], np.linalg.norm(c, axis=1))
    size = np.linalg.norm(acc, axis=1)
    # Where the facets around a vertex cancel (both sides of a sheet) the normal is zero.
    zero = size <= 1e-6 * scale
    length = np.linalg.norm(n, axis=1)
    if np.abs(length[~zero] - 1.0).max(initial=0.0) > 1e-5:
        fail("normals not of unit length: %g" % float(np.abs(length[~zero] - 1.0).max()))
    if np.abs(n[zero]).max(initial=0.0) > 1e-5:
        fail("a vertex whose facets cancel has a normal %s" % n[zero][0])
    acc[~zero] /= size[~zero][:, None]
    if np.abs(acc[~zero] - n[~zero]).max(initial=0.0) > 1e-5:
        fail("normals differ from the area-weighted ones by %g" %
             float(np.abs(acc[~zero] - n[~zero]).max()))
    if zero.all():
        fail("no vertex has a normal")
    print("ok %d vertex normals" % len(n))


def check_clean(path):
    v = load_stl(path).vectors.astype(np.float32)
    area = 0.5 * np.linalg.norm(np.cross(v[:, 1] - v[:, 0], v[:, 2] - v[:, 0]), axis=1)
    if (area == 0).any():
        fail("%d facets of zero area" % int((area == 0).sum()))
    seen = {}
    for i, t in enumerate(v.view(np.uint32).reshape(-1, 3, 3)):
        keys = [tuple(p) for p in t]
        order = sorted(range(3), key=lambda k: keys[k])
        parity = (order[0], order[1], order[2]) in ((0, 1, 2), (1, 2, 0), (2, 0, 1))
        key = tuple(sorted(keys))
        other = seen.get((key, not parity), 0)
        if other:
            fail("facet %d and an earlier one form a double-sided pair" % i)
        seen[(key, parity)] = seen.get((key, parity), 0) + 1
    print("ok %d facets area %.9g" % (len(v), float(area.astype(np.float64).sum())))


def check_png(path, width, height):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("no PNG signature")
    pos, idat, ihdr, chunks = 8, b"", None, []
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            fail("bad CRC in %r" % kind)
        chunks.append(kind)
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if not chunks or chunks[0] != b"IHDR" or chunks[-1] != b"IEND":
        fail("chunk order %r" % chunks)
    w, h, depth, colour, _, _, interlace = ihdr
    if (w, h) != (width, height):
        fail("size %dx%d, expected %dx%d" % (w, h, width, height))
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        fail("unexpected pixel format %r" % (ihdr,))
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = w * bpp
    if len(raw) != h * (stride + 1):
        fail("pixel data of %d bytes" % len(raw))
    rows = []
    prev = bytearray(stride)
    for y in range(h):
        ftype = raw[y * (stride + 1)]
        line = raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)]
        out = bytearray(stride)
        for x in range(stride):
            left = out[x - bpp] if x >= bpp else 0
            up = prev[x]
            if ftype == 0:
                pred = 0
            elif ftype == 1:
                pred = left
            elif ftype == 2:
                pred = up
            elif ftype == 3:
                pred = (left + up) // 2
            elif ftype == 4:
                ul = prev[x - bpp] if x >= bpp else 0
                p = left + up - ul
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - ul)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else ul)
            else:
                fail("filter type %d" % ftype)
            out[x] = (line[x] + pred) & 255
        rows.append(bytes(out))
        prev = out
    img = np.frombuffer(b"".join(rows), dtype=np.uint8)
    pixels = img.reshape(h, w, bpp)[:, :, :3].reshape(-1, 3)
    corner = pixels[0]
    differ = int((pixels != corner).any(axis=1).sum())
    colours = len(np.unique(pixels, axis=0))
    if differ < w * h // 100 or colours < 8:
        fail("blank picture: %d pixels differ from the corner, %d colours" % (differ, colours))
    print("ok %dx%d %d colours" % (w, h, colours))


def main(argv):
    if len(argv) >= 3 and argv[0] == "stl":
        check_stl(argv[1], argv[2])
    elif len(argv) >= 3 and argv[0] == "indexed":
        check_indexed(argv[1], argv[2])
    elif len(argv) >= 3 and argv[0] == "split":
        check_indexed(argv[1], argv[2], welded=False)
    elif len(argv) >= 2 and argv[0] == "manifold":
        check_manifold(argv[1])
    elif len(argv) >= 2 and argv[0] == "closed":
        check_closed(argv[1])
    elif len(argv) >= 2 and argv[0] == "normals":
        check_normals(argv[1])
    elif len(argv) >= 2 and argv[0] == "clean":
        check_clean(argv[1])
    elif len(argv) >= 4 and argv[0] == "png":
        check_png(argv[1], int(argv[2]), int(argv[3]))
    else:
        fail(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])

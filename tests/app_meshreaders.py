"""Reads the program's mesh and picture files with independent readers and compares them.

Run by the program tests with the system Python (Debian's numpy-stl and meshio):
  stl ASCII.stl BINARY.stl        binary STL equals the ASCII STL, facet for facet
  indexed BINARY.stl MESH         a PLY or OBJ file has the same facets, welded
  clean MESH.stl                  no zero-area facets, no facet pairs of opposite orientation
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


def check_indexed(binary_path, path):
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
    if len(points) != unique:
        fail("%d vertices, %d distinct in the STL" % (len(points), unique))
    print("ok %d facets %d vertices" % (len(faces), len(points)))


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
    elif len(argv) >= 2 and argv[0] == "clean":
        check_clean(argv[1])
    elif len(argv) >= 4 and argv[0] == "png":
        check_png(argv[1], int(argv[2]), int(argv[3]))
    else:
        fail(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])

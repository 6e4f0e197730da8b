"""Reads a 3MF file with readers that are not the program's own and prints its figures.

  app_threemf_reader.py FILE.3mf
Checks the zip (every entry's CRC), the package parts, and the model against the 3MF core
schema's rules that slicers rely on (millimetres, vertex indices in range, no degenerate
triangle); where the lib3mf package can be imported (pip), reads the file with it too. Prints
"ok vertices=V triangles=T volume=X" or the fault, and exits 0 or 1.
"""

import sys
import xml.etree.ElementTree as ET
import zipfile

NS = "{http://schemas.microsoft.com/3dmanufacturing/core/2015/02}"


def fail(msg):
    print(msg)
    sys.exit(1)


def main(path):
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        if bad is not None:
            fail("bad CRC in " + bad)
        names = set(z.namelist())
        for need in ("[Content_Types].xml", "_rels/.rels", "3D/3dmodel.model"):
            if need not in names:
                fail("missing part " + need)
        rels = ET.fromstring(z.read("_rels/.rels"))
        targets = [r.get("Target") for r in rels]
        if "/3D/3dmodel.model" not in targets:
            fail("the package relationship does not name the model")
        model = ET.fromstring(z.read("3D/3dmodel.model"))
    if model.tag != NS + "model" or model.get("unit") != "millimeter":
        fail("not a 3MF model in millimetres: " + model.tag + " " + str(model.get("unit")))
    verts = [(float(v.get("x")), float(v.get("y")), float(v.get("z")))
             for v in model.iter(NS + "vertex")]
    tris = [(int(t.get("v1")), int(t.get("v2")), int(t.get("v3")))
            for t in model.iter(NS + "triangle")]
    vol = 0.0
    for a, b, c in tris:
        if not (0 <= a < len(verts) and 0 <= b < len(verts) and 0 <= c < len(verts)):
            fail("vertex index out of range")
        if a == b or b == c or a == c:
            fail("degenerate triangle %d %d %d" % (a, b, c))
        p, q, r = verts[a], verts[b], verts[c]
        vol += (p[0] * (q[1] * r[2] - q[2] * r[1]) + p[1] * (q[2] * r[0] - q[0] * r[2])
                + p[2] * (q[0] * r[1] - q[1] * r[0])) / 6.0
    try:
        import lib3mf
    except ImportError:
        lib3mf = None
    if lib3mf is not None:
        wrapper = lib3mf.get_wrapper()
        m = wrapper.CreateModel()
        m.QueryReader("3mf").ReadFromFile(path)
        it = m.GetMeshObjects()
        nv = nt = 0
        while it.MoveNext():
            mesh = it.GetCurrentMeshObject()
            nv += mesh.GetVertexCount()
            nt += mesh.GetTriangleCount()
        if (nv, nt) != (len(verts), len(tris)):
            fail("lib3mf reads %d vertices, %d triangles" % (nv, nt))
    print("ok vertices=%d triangles=%d volume=%.9g%s" %
          (len(verts), len(tris), vol, "" if lib3mf else " (lib3mf not installed)"))


if __name__ == "__main__":
    main(sys.argv[1])

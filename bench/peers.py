#!/usr/bin/env python3
"""The default job done by a plain peer pipeline, timed in the same run as the program.

Peer: the field sampled on the (N+1)^3 lattice with vectorised float32 numpy, then a
general-purpose surface extraction at a small positive level (scikit-image
measure.marching_cubes, and VTK's vtkFlyingEdges3D where vtk imports), then a binary STL
written with plain numpy (write, then fsync, as the program does). Program: mode 2 (count)
and mode 1 with binarystl = 1 on the same grids, on every core.

Rounds alternate peer and program so a drifting machine moves both alike; each figure is the
median over the rounds. numpy runs on one core (VTK's flying edges may use its own threads);
"peer/cores" is the peer's total divided by the core count, the best a perfect parallel peer
could do.

Needs: python3 with numpy, scikit-image; vtk optional (pip install numpy scikit-image vtk).

    bench/peers.py [--prog build/tovcufracls] [--grids 96,128,256] [--rounds 3]
                   [--level 1e-37] [--tmp DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from skimage import measure

try:
    import vtk
    from vtk.util import numpy_support as vtk_np
except ImportError:  # the bench runs without it, skimage only
    vtk = None

F = np.float32


def field(lo, hi, n, fractaliter=75, scale=-5.0, slab_points=1 << 22):
    """The default (point-form) field on the (n+1)^3 lattice, float32, indexed [x, y, z].

    Written as the field's recurrence says, one numpy pass per iteration over the points still
    bounded in y; done in slabs of z so the temporaries stay small at 512^3.
    """
    lo = np.asarray(lo, F)
    d = (np.asarray(hi, F) - lo) / F(n)
    # Lattice coordinate = corner + index * step, the program's own form (not corner + size).
    ax = [lo[a] + np.arange(n + 1, dtype=F) * d[a] for a in range(3)]
    scale = F(scale)
    k = F(0.95) if scale < 0 else F(1.0)
    sk = F(abs(scale)) * k
    out = np.empty((n + 1, n + 1, n + 1), F)
    per_z = (n + 1) * (n + 1)
    zstep = max(1, slab_points // per_z)
    px2, py2 = np.meshgrid(ax[0], ax[1], indexing="ij")
    with np.errstate(over="ignore", divide="ignore", invalid="ignore"):
        for z0 in range(0, n + 1, zstep):
            z1 = min(n + 1, z0 + zstep)
            nz = z1 - z0
            cx = np.repeat(px2[:, :, None], nz, axis=2).ravel()
            cy = np.repeat(py2[:, :, None], nz, axis=2).ravel()
            cz = np.broadcast_to(ax[2][z0:z1], (n + 1, n + 1, nz)).ravel().copy()
            best = np.full(cx.size, F(1.0e6), F)
            if fractaliter >= 1:
                idx = np.arange(cx.size)
                x, y, z = cx.copy(), cy.copy(), cz.copy()
                dr = np.ones(cx.size, F)
                for _ in range(fractaliter):
                    keep = np.abs(y) <= F(8.0)  # escape on y only, before each step
                    if not keep.all():
                        idx, x, y, z, dr = idx[keep], x[keep], y[keep], z[keep], dr[keep]
                        if idx.size == 0:
                            break
                    sx, cxs = np.sin(x), np.cos(x)
                    sz, czs = np.sin(z), np.cos(z)
                    sh, ch = np.sinh(y), np.cosh(y)
                    x = sx * ch * scale + cx[idx]
                    y = sh * (cxs * czs) * scale + cy[idx]
                    z = sz * ch * scale + cz[idx]
                    g = np.minimum(np.sqrt(ch * ch + sh * sh) * F(0.75), F(0.9))
                    dr = (g * sk) * dr + F(1.0)
                    r = F(1.0) / dr
                    b = best[idx]
                    best[idx] = np.where(r < b, r, b)
            out[:, :, z0:z1] = best.reshape(n + 1, n + 1, nz)
    return out, d


def extract_skimage(vol, level, lo, d):
    verts, faces, _, _ = measure.marching_cubes(vol, level=level, spacing=tuple(float(v) for v in d))
    verts = (verts + np.asarray(lo, np.float64)).astype(F)
    return verts[faces]  # (T, 3, 3) triangle corners


def extract_vtk(vol, level, lo, d):
    img = vtk.vtkImageData()
    img.SetDimensions(*vol.shape)
    img.SetOrigin(*(float(v) for v in lo))
    img.SetSpacing(*(float(v) for v in d))
    # vtkImageData runs x fastest: the [x, y, z] array in Fortran order is that layout.
    arr = vtk_np.numpy_to_vtk(vol.ravel(order="F"), deep=False)
    img.GetPointData().SetScalars(arr)
    fe = vtk.vtkFlyingEdges3D()
    fe.SetInputData(img)
    fe.SetValue(0, level)
    fe.ComputeNormalsOff()
    fe.ComputeGradientsOff()
    fe.ComputeScalarsOff()
    fe.Update()
    poly = fe.GetOutput()
    pts = vtk_np.vtk_to_numpy(poly.GetPoints().GetData()).astype(F, copy=False)
    conn = vtk_np.vtk_to_numpy(poly.GetPolys().GetConnectivityArray()).reshape(-1, 3)
    return pts[conn]


def write_binary_stl(path, tri):
    rec = np.dtype([("n", "<f4", 3), ("v", "<f4", (3, 3)), ("a", "<u2")])
    e1, e2 = tri[:, 1] - tri[:, 0], tri[:, 2] - tri[:, 0]
    nrm = np.cross(e1, e2)
    ln = np.linalg.norm(nrm, axis=1, keepdims=True)
    with np.errstate(divide="ignore", invalid="ignore"):
        nrm = np.where(ln > 0, nrm / ln, 0).astype(F)
    data = np.zeros(len(tri), rec)
    data["n"], data["v"] = nrm, tri
    with open(path, "wb") as f:
        f.write(b"peer binary stl".ljust(80, b" "))
        f.write(np.uint32(len(tri)).tobytes())
        data.tofile(f)
        f.flush()
        os.fsync(f.fileno())


def vtk_desc():
    if vtk is None:
        return "not installed"
    smp = vtk.vtkSMPTools
    return (f"{vtk.vtkVersion.GetVTKVersion()} (SMP backend {smp.GetBackend()}, "
            f"{smp.GetEstimatedNumberOfThreads()} threads)")


def timed(fn, *a):
    t = time.perf_counter()
    r = fn(*a)
    return time.perf_counter() - t, r


def run_prog(prog, inp, out=None):
    args = [prog, inp] + ([out] if out else [])
    t = time.perf_counter()
    p = subprocess.run(args, capture_output=True, text=True)
    w = time.perf_counter() - t
    if p.returncode != 0:
        sys.exit(f"peers.py: {' '.join(args)} failed ({p.returncode}): {p.stdout}{p.stderr}")
    count = None
    for line in p.stdout.splitlines():
        if line.startswith("triangle count ="):
            count = int(line.split("=")[1])
    return w, count


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--prog", default="build/tovcufracls")
    ap.add_argument("--grids", default="96,128,256")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--level", type=float, default=1e-37,
                    help="peer's iso level; the program meshes the boundary of the zero set")
    ap.add_argument("--tmp", default=None, help="folder for the STL files (default: a new one)")
    a = ap.parse_args()
    if not os.access(a.prog, os.X_OK):
        sys.exit(f"peers.py: no program at {a.prog} (build first, or give --prog)")
    grids = [int(g) for g in a.grids.split(",")]
    cores = len(os.sched_getaffinity(0))
    lo, hi = (-1.2, -1.2, -1.2), (1.2, 1.2, 1.2)
    work = tempfile.mkdtemp(prefix="peers.", dir=a.tmp)
    extractors = [("skimage", extract_skimage)] + ([("vtk-fe", extract_vtk)] if vtk else [])

    print(f"# peers.py: numpy {np.__version__}, scikit-image "
          f"{__import__('skimage').__version__}, vtk "
          f"{vtk_desc()}; {cores} cores; "
          f"peer level {a.level:g}; medians of {a.rounds}")
    print(f"# load average at start: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    try:
        rows = []
        for n in grids:
            m2 = os.path.join(work, "m2.inp")
            m1 = os.path.join(work, "m1.inp")
            with open(m2, "w") as f:
                f.write(f"Nx = {n}\nNy = {n}\nNz = {n}\noperatingmode = 2\n")
            with open(m1, "w") as f:
                f.write(f"Nx = {n}\nNy = {n}\nNz = {n}\noperatingmode = 1\nbinarystl = 1\n")
            t = {k: [] for k in ["sample", "m2", "m1"]}
            for name, _ in extractors:
                t[name + ".x"], t[name + ".w"] = [], []
            tri_peer, tri_prog = {}, None
            for _ in range(a.rounds):
                ts, (vol, d) = timed(field, lo, hi, n)
                t["sample"].append(ts)
                for name, fn in extractors:
                    tx, tri = timed(fn, vol, a.level, lo, d)
                    tw, _ = timed(write_binary_stl, os.path.join(work, "peer.stl"), tri)
                    t[name + ".x"].append(tx)
                    t[name + ".w"].append(tw)
                    tri_peer[name] = len(tri)
                    del tri
                del vol
                os.remove(os.path.join(work, "peer.stl"))
                w, tri_prog = run_prog(a.prog, m2)
                t["m2"].append(w)
                w, _ = run_prog(a.prog, m1, os.path.join(work, "prog.stl"))
                t["m1"].append(w)
                os.remove(os.path.join(work, "prog.stl"))
            med = {k: statistics.median(v) for k, v in t.items()}
            for name, _ in extractors:
                s, x, w = med["sample"], med[name + ".x"], med[name + ".w"]
                rows.append((n, name, s, x, w, (s + x + w) / cores, med["m2"], med["m1"],
                             (s + x) / med["m2"], (s + x + w) / med["m1"],
                             (s + x + w) / cores / med["m1"], tri_peer[name], tri_prog))
            print(f"# {n}^3 done; load {os.getloadavg()[0]:.2f}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    hdr = ("grid", "extractor", "sample s", "extract s", "write s", "peer/cores s",
           "prog m2 s", "prog m1 s", "ratio m2", "ratio m1", "ideal m1", "peer tris", "prog tris")
    print()
    print("| " + " | ".join(hdr) + " |")
    print("|" + "---|" * len(hdr))
    for r in rows:
        print(f"| {r[0]}^3 | {r[1]} | {r[2]:.2f} | {r[3]:.2f} | {r[4]:.2f} | {r[5]:.3f} | "
              f"{r[6]:.3f} | {r[7]:.3f} | {r[8]:.1f} | {r[9]:.1f} | {r[10]:.2f} | {r[11]} | "
              f"{r[12]} |")
    print()
    print("ratio m2 = peer (sample + extract) / program mode 2; ratio m1 = peer (sample + "
          "extract + write) / program mode 1 (binary STL); program times are whole-process "
          "walls. numpy is single-threaded; peer/cores is the peer total over "
          f"{cores} cores, and ideal m1 that bound over program mode 1.")
    print(f"# load average at end: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()

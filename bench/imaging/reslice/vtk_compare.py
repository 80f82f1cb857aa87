#!/usr/bin/python3
"""Side-by-side timing of our oblique reslicing against VTK's vtkImageReslice.

Usage: /usr/bin/python3 bench/imaging/reslice/vtk_compare.py BUILD_DIR [ROUNDS]
Needs Debian's python3-vtk9 (not needed by the tests). Runs bench_imaging_2d from
BUILD_DIR and vtkImageReslice in this process on the same geometry: a 512 x 512 x 256
signed 16-bit volume of 1 mm voxels, a 512 x 512 output plane of 1 mm pixels centred on the
volume and rotated 30, 20, 10 degrees (the same Euler rule as matrixFromEuler), linear and
cubic interpolation, and a 20-slice maximum slab; the trilinear plane also on the volume
reopened from its series and pixel caches. VTK runs with its defaults (threads =
cores). Both run in one script run, case by case and round by round (3 by default); each
side keeps its best round, in wall time and in processor time of all its threads. Prints
the load average and the ratios ours / VTK.
"""
import json
import math
import os
import subprocess
import sys
import time

import vtk

NX, NY, NZ = 512, 512, 256


def euler_axes(cx, cy, cz, x, y, z):
    h = math.pi / 360.0
    hx, hy, hz = x * h, y * h, z * h
    cxh, sxh, cyh, syh, czh, szh = math.cos(hx), math.sin(hx), math.cos(hy), math.sin(hy), math.cos(hz), math.sin(hz)
    w = cxh * cyh * czh + sxh * syh * szh
    qx = sxh * cyh * czh - cxh * syh * szh
    qy = cxh * syh * czh + sxh * cyh * szh
    qz = cxh * cyh * szh - sxh * syh * czh
    r = [[1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - qz * w), 2 * (qx * qz + qy * w)],
         [2 * (qx * qy + qz * w), 1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz - qx * w)],
         [2 * (qx * qz - qy * w), 2 * (qy * qz + qx * w), 1 - 2 * (qx * qx + qy * qy)]]
    u = [r[i][0] for i in range(3)]
    v = [r[i][1] for i in range(3)]
    origin = [c - 256 * u[i] - 256 * v[i] for i, c in enumerate((cx, cy, cz))]
    m = vtk.vtkMatrix4x4()
    for i in range(3):
        for j in range(3):
            m.SetElement(i, j, r[i][j])
        m.SetElement(i, 3, origin[i])
    return m


def vtk_volume():
    src = vtk.vtkRTAnalyticSource()
    src.SetWholeExtent(0, NX - 1, 0, NY - 1, 0, NZ - 1)
    cast = vtk.vtkImageCast()
    cast.SetInputConnection(src.GetOutputPort())
    cast.SetOutputScalarTypeToShort()
    cast.Update()
    img = cast.GetOutput()
    img.SetSpacing(1, 1, 1)
    img.SetOrigin(0, 0, 0)
    return img


def time_vtk(img, axes, cubic, slab, runs=7):
    """Best wall and processor milliseconds of `runs` updates."""
    r = vtk.vtkImageReslice()
    r.SetInputData(img)
    r.SetResliceAxes(axes)
    r.SetOutputSpacing(1, 1, 1)
    r.SetOutputOrigin(0, 0, 0)
    r.SetOutputExtent(0, 511, 0, 511, 0, 0)
    if cubic:
        r.SetInterpolationModeToCubic()
    else:
        r.SetInterpolationModeToLinear()
    if slab > 1:
        r.SetSlabNumberOfSlices(slab)
        r.SetSlabModeToMax()
    r.Update()
    best, best_cpu = float("inf"), float("inf")
    for _ in range(runs):
        r.Modified()
        t, c = time.perf_counter(), time.process_time()
        r.Update()
        best = min(best, (time.perf_counter() - t) * 1000)
        best_cpu = min(best_cpu, (time.process_time() - c) * 1000)
    return best, best_cpu


def ours(build, key):
    """Best wall and processor milliseconds of one of our benchmarks."""
    exe = build + "/bench/imaging/reslice/bench_imaging_2d"
    out = subprocess.run([exe, "--benchmark_filter=^%s(/|$)" % key, "--benchmark_format=json",
                          "--benchmark_repetitions=5"],
                         check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    return min(b["real_time"] for b in runs), min(b["cpu_time"] for b in runs)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    img = vtk_volume()
    axes = euler_axes((NX - 1) / 2, (NY - 1) / 2, (NZ - 1) / 2, 30, 20, 10)
    # "reopened": the same volume read back from its series and pixel caches, the plane
    # pulled through the pipeline as a viewer pulls it; "first after reopen": the first
    # plane cut from a volume just read from its pixel cache.
    rows = [("oblique trilinear", "BM_ObliqueTrilinear/2", False, 1),
            ("oblique reopened", "BM_ObliqueTrilinearReopened/2", False, 1),
            ("first after reopen", "BM_FirstObliqueAfterReopen/2", False, 1),
            ("oblique tricubic", "BM_ObliqueTricubic/2", True, 1),
            ("slab max 20", "BM_ObliqueSlabMax20/2", False, 20)]
    # Both sides of a case run back to back, round after round, so that the load of the
    # machine weighs on both alike; each keeps its best round.
    best = {}
    for _ in range(rounds):
        for name, key, cubic, slab in rows:
            o, oc = ours(build, key)
            v, vc = time_vtk(img, axes, cubic, slab)
            b = best.setdefault(name, [math.inf] * 4)
            best[name] = [min(b[0], o), min(b[1], oc), min(b[2], v), min(b[3], vc)]
    print("load average %.2f %.2f %.2f" % os.getloadavg())
    print("%-18s %9s %9s %7s %9s %9s %7s" % ("case", "ours ms", "vtk ms", "ratio", "ours cpu", "vtk cpu", "ratio"))
    for name, _, _, _ in rows:
        o, oc, v, vc = best[name]
        print("%-18s %9.2f %9.2f %7.2f %9.2f %9.2f %7.2f" % (name, o, v, o / v, oc, vc, oc / vc))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Side-by-side timing of our best-quality volume rendering against VTK's CPU ray caster.

Both render the same 512x512x256 signed 16-bit CT phantom (written by our benchmark binary),
with the same window as a linear opacity ramp and a grey colour ramp, the same orthographic
anterior view and a 512x512 output, in one run of this script:

    xvfb-run -a -s '-screen 0 1280x800x24' /usr/bin/python3 bench/imaging/vr/compare_vtk.py \
        --bench build/bench/imaging/vr/bench_imaging_vr [--rounds 3] [--png vtk.png] [--shade]

VTK settings: vtkFixedPointVolumeRayCastMapper, sample distance 0.7 mm (our sample step, the
smallest voxel spacing), image sample distance 1, automatic adjustment off, linear
interpolation, scalar opacity unit distance 0.7 (no opacity correction, as we composite),
all cores. Without --shade both sides render unshaded (our BM_CtBestQuality); with --shade VTK
shades with its head light and our lighting constants (ambient 0.2, diffuse 0.7, specular 0.3,
power 16) against our BM_CtBestQualityShaded. The raw file is read bottom-up (x fastest, first row first), as we
store it, so both sides look at the patient from the front.

The two sides take turns for --rounds rounds (each side: the median of its passes); the
best round of each side is compared, wall time and processor time (all threads), and the
load average is printed with it because the machine may be shared. Prints one JSON line.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from vtkmodules.vtkCommonDataModel import vtkPiecewiseFunction
from vtkmodules.vtkIOImage import vtkImageReader2, vtkPNGWriter
from vtkmodules.vtkRenderingCore import (vtkColorTransferFunction, vtkRenderer, vtkRenderWindow, vtkVolume,
                                         vtkVolumeProperty, vtkWindowToImageFilter)
from vtkmodules.vtkRenderingVolume import vtkFixedPointVolumeRayCastMapper
import vtkmodules.vtkRenderingOpenGL2  # noqa: F401  (registers the OpenGL render window)
import vtkmodules.vtkRenderingVolumeOpenGL2  # noqa: F401  (the ray caster's image display)

DIMS = (512, 512, 256)
SPACING = (0.7, 0.7, 1.25)
WINDOW_WIDTH, WINDOW_LEVEL = 600.0, 300.0
SIZE = 512
AMBIENT, DIFFUSE, SPECULAR, SPECULAR_POWER = 0.2, 0.7, 0.3, 16.0


def vtk_setup(raw_path, threads, shade):
    reader = vtkImageReader2()
    reader.SetFileName(raw_path)
    reader.SetFileDimensionality(3)
    reader.SetDataExtent(0, DIMS[0] - 1, 0, DIMS[1] - 1, 0, DIMS[2] - 1)
    reader.SetDataSpacing(*SPACING)
    reader.SetDataScalarTypeToShort()
    reader.SetDataByteOrderToLittleEndian()
    reader.SetNumberOfScalarComponents(1)
    reader.SetFileLowerLeft(1)  # the raw file's first row is y = 0, not the top of a picture
    reader.Update()

    low, high = WINDOW_LEVEL - WINDOW_WIDTH / 2, WINDOW_LEVEL + WINDOW_WIDTH / 2
    opacity = vtkPiecewiseFunction()
    opacity.AddPoint(-32768, 0.0)
    opacity.AddPoint(low, 0.0)
    opacity.AddPoint(high, 1.0)
    opacity.AddPoint(32767, 1.0)
    colour = vtkColorTransferFunction()
    colour.AddRGBPoint(low, 0, 0, 0)
    colour.AddRGBPoint(high, 1, 1, 1)
    prop = vtkVolumeProperty()
    prop.SetScalarOpacity(opacity)
    prop.SetColor(colour)
    prop.SetInterpolationTypeToLinear()
    if shade:
        prop.ShadeOn()
        prop.SetAmbient(AMBIENT)
        prop.SetDiffuse(DIFFUSE)
        prop.SetSpecular(SPECULAR)
        prop.SetSpecularPower(SPECULAR_POWER)
    else:
        prop.ShadeOff()
    prop.SetScalarOpacityUnitDistance(min(SPACING))

    mapper = vtkFixedPointVolumeRayCastMapper()
    mapper.SetInputConnection(reader.GetOutputPort())
    mapper.SetAutoAdjustSampleDistances(0)
    mapper.SetLockSampleDistanceToInputSpacing(0)
    mapper.SetSampleDistance(min(SPACING))
    mapper.SetInteractiveSampleDistance(min(SPACING))
    mapper.SetImageSampleDistance(1.0)
    mapper.SetNumberOfThreads(threads)

    volume = vtkVolume()
    volume.SetMapper(mapper)
    volume.SetProperty(prop)
    ren = vtkRenderer()
    ren.AddVolume(volume)
    ren.SetBackground(0, 0, 0)
    win = vtkRenderWindow()
    win.SetOffScreenRendering(1)
    win.SetSize(SIZE, SIZE)
    win.AddRenderer(ren)

    # Our anterior view in the volume's index frame: in front of the patient (-y), head up (+z),
    # the bounding sphere fitted into the picture.
    ext = [(d - 1) * s for d, s in zip(DIMS, SPACING)]
    centre = [e / 2 for e in ext]
    diagonal = sum(e * e for e in ext) ** 0.5
    cam = ren.GetActiveCamera()
    cam.ParallelProjectionOn()
    cam.SetFocalPoint(*centre)
    cam.SetPosition(centre[0], centre[1] - (diagonal + 10), centre[2])
    cam.SetViewUp(0, 0, 1)
    cam.SetParallelScale(diagonal / 2)
    cam.SetClippingRange(1, 3 * diagonal + 20)

    win.Render()  # first pass builds the mapper's tables
    return win, cam


def vtk_time(win, cam, passes, png):
    times, cpu = [], []
    for i in range(passes):
        cam.Azimuth(0.001 if i % 2 == 0 else -0.001)  # a new view each time, as a user drag
        t0, c0 = time.perf_counter(), time.process_time()
        win.Render()
        times.append((time.perf_counter() - t0) * 1000.0)
        cpu.append((time.process_time() - c0) * 1000.0)
    if png:
        grab = vtkWindowToImageFilter()
        grab.SetInput(win)
        grab.Update()
        writer = vtkPNGWriter()
        writer.SetFileName(png)
        writer.SetInputConnection(grab.GetOutputPort())
        writer.Write()
    return statistics.median(times), statistics.median(cpu)


def ours_time(bench, shade):
    name = "BM_CtBestQualityShaded/" if shade else "BM_CtBestQuality/"
    out = subprocess.run([bench, "--benchmark_filter=" + name, "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    data = json.loads(out[out.index("{"):])  # skip any warning lines before the report
    b = data["benchmarks"][0]
    return b["ms"], b["cpu_ms"], b.get("samples_per_cpu_s")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bench", required=True, help="path of bench_imaging_vr")
    ap.add_argument("--passes", type=int, default=5)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--vtk-threads", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--png", help="also write VTK's picture here")
    ap.add_argument("--shade", action="store_true", help="both sides shaded")
    args = ap.parse_args()
    load_before = os.getloadavg()
    vtk_rounds, ours_rounds = [], []
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "ct.raw")
        subprocess.run([args.bench, "--dump_phantom=" + raw], check=True)
        win, cam = vtk_setup(raw, args.vtk_threads, args.shade)
        for r in range(args.rounds):
            vtk_rounds.append(vtk_time(win, cam, args.passes, args.png if r == 0 else None))
            ours_rounds.append(ours_time(args.bench, args.shade))
    load_after = os.getloadavg()
    vtk_ms, vtk_cpu = min(t for t, _ in vtk_rounds), min(c for _, c in vtk_rounds)
    ours_ms, ours_cpu = min(t for t, _, _ in ours_rounds), min(c for _, c, _ in ours_rounds)
    rate = max(r or 0 for _, _, r in ours_rounds)
    # Wall time is what a user waits for; processor time (all threads) stays comparable when
    # the machine is shared with other work.
    print(json.dumps({"vtk_fixed_point_ms": round(vtk_ms, 1), "ours_best_ms": round(ours_ms, 1),
                      "ratio": round(ours_ms / vtk_ms, 3),
                      "vtk_cpu_ms": round(vtk_cpu, 1), "ours_cpu_ms": round(ours_cpu, 1),
                      "cpu_ratio": round(ours_cpu / vtk_cpu, 3), "ours_samples_per_cpu_s": rate,
                      "vtk_threads": args.vtk_threads, "shaded": args.shade,
                      "rounds": [{"vtk_ms": round(v[0], 1), "vtk_cpu_ms": round(v[1], 1), "ours_ms": round(o[0], 1),
                                  "ours_cpu_ms": round(o[1], 1)} for v, o in zip(vtk_rounds, ours_rounds)],
                      "load_average": [round(x, 2) for x in load_before + load_after]}))
    return 0


if __name__ == "__main__":
    sys.exit(main())

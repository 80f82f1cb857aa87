// `tarnwick roi INPUT --index N --point X,Y | --circle CX,CY,R | --polygon X1,Y1,...`:
// the region statistics of one plane of a DICOM file or a series folder, with the texts
// the viewer shows. Coordinates are millimetres in the picture `render` writes of the same
// plane, laid out as the viewer shows it: x to the right, y down, picture pixel (c, r)
// centred at c x spacing, r x spacing.
#include "cli/Command.h"
#include "cli/PlaneSource.h"
#include "imaging/roi/ROIShapes.h"
#include "imaging/roi/isRegionStatistics.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

namespace {

// Raw options. runRoi, not the parser, checks that only one of the three shape strings is given.
struct RoiOptions {
    std::string input;
    std::string view;
    int index = -1;
    int frame = 0;
    std::string point, circle, polygon;
    bool json = false;
};

// Checks that exactly one well-formed shape is given and cuts the plane as render would. It then
// maps the shape's picture millimetres into patient space through the slice matrix and prints the
// region statistics as text or JSON.
int runRoi(const RoiOptions& o) {
    using namespace isImageSDK;
    const int shapes = (o.point.empty() ? 0 : 1) + (o.circle.empty() ? 0 : 1) + (o.polygon.empty() ? 0 : 1);
    if (shapes != 1) return cli::fail("give exactly one of --point, --circle or --polygon");
    // Only one shape string is non-empty, so v ends up holding that shape's numbers alone.
    std::vector<double> v;
    if (!o.point.empty() && !cli::parseNumbers(o.point, 2, v)) return cli::fail("--point takes X,Y: %s", o.point.c_str());
    if (!o.circle.empty() && (!cli::parseNumbers(o.circle, 3, v) || v[2] <= 0))
        return cli::fail("--circle takes CX,CY,R with R > 0: %s", o.circle.c_str());
    // Count 0 accepts any count; the values must then be even in number and at least six. For
    // example, 0,0,10,0,5,8 is a three-vertex polygon.
    if (!o.polygon.empty() && (!cli::parseNumbers(o.polygon, 0, v) || v.size() % 2 != 0 || v.size() < 6))
        return cli::fail("--polygon takes at least three X,Y pairs: %s", o.polygon.c_str());
    // Oblique is refused here, although cutPlane can cut it.
    if (!o.view.empty() && (o.view == "oblique" || !cli::isPlaneView(o.view)))
        return cli::fail("--view takes slice, axial, sagittal or coronal");

    cli::PlaneInput in;
    std::string error;
    if (!cli::loadPlaneInput(o.input, in, error)) return cli::fail("%s", error.c_str());
    // Slab, slab mode, interpolation and rotation keep their defaults, so the plane is one layer
    // thick.
    cli::PlaneRequest rq;
    rq.view = o.view;
    rq.index = o.index;
    rq.frame = o.frame;
    cli::PlaneOutput plane;
    if (!cli::cutPlane(in, rq, plane, error)) return cli::fail("%s", error.c_str());
    const isSliceInfo& s = *plane.slice;
    // The slice matrix takes picture millimetres (x right, y down) to patient coordinates. z is 0
    // because the shape lies in the plane.
    auto world = [&s](double x, double y) { return s.matrix.transformPoint(engine::Vec3(static_cast<float>(x), static_cast<float>(y), 0)); };

    engine::RefPtr<ROIData> roi;
    const char* kind = "";
    if (!o.point.empty()) {
        auto* p = ROIPoint::create();
        p->position = world(v[0], v[1]);
        roi = engine::RefPtr<ROIData>(p, true);
        kind = "point";
    } else if (!o.circle.empty()) {
        auto* c = ROICircle::create();
        c->centre = world(v[0], v[1]);
        // The rim point lies one radius to the right of the centre in the picture, which fixes the
        // circle's size in patient space.
        c->rim = world(v[0] + v[2], v[1]);
        roi = engine::RefPtr<ROIData>(c, true);
        kind = "circle";
    } else {
        auto* p = ROIPolygon::create();
        // Vertices are added pair by pair, in the order given.
        for (size_t i = 0; i + 1 < v.size(); i += 2) p->addVertex(world(v[i], v[i + 1]));
        roi = engine::RefPtr<ROIData>(p, true);
        kind = "polygon";
    }
    const isRegionStatistics st = computeRegionStatistics(s, *roi);
    // When no statistics are answered, the command ends with an error instead of printing empty
    // values.
    if (!st.answered) return cli::fail("no statistics for this image (RGB or without pixels)");
    if (!o.json) {
        std::printf("%s\n", st.text.c_str());
        return 0;
    }
    nlohmann::ordered_json j;
    j["kind"] = kind;
    j["text"] = st.text;
    // A point reports the pixel under it, with value, column and row only when found. Circles and
    // polygons report size and pixel statistics.
    if (roi->kind == kROIPoint) {
        j["found"] = st.found;
        if (st.found) {
            j["value"] = st.value;
            j["column"] = st.column;
            j["row"] = st.row;
        }
        j["world"] = {st.world.x, st.world.y, st.world.z};
    } else {
        j["areaCm2"] = st.areaCm2;
        j["widthCm"] = st.widthCm;
        j["heightCm"] = st.heightCm;
        j["count"] = st.count;
        j["mean"] = st.mean;
        j["stdDev"] = st.stdDev;
        j["total"] = st.total;
        j["min"] = st.minimum;
        j["max"] = st.maximum;
    }
    // Invalid UTF-8 in the texts is replaced rather than making the dump throw.
    std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return 0;
}

// Registers the roi command; the shared options outlive the builder inside the returned runner.
cli::Registration reg("roi", "Region statistics of a point, circle or polygon on one plane",
                      [](CLI::App& cmd) -> cli::Runner {
                          auto o = std::make_shared<RoiOptions>();
                          cmd.add_option("INPUT", o->input, "DICOM file or series folder")->required();
                          cmd.add_option("--view", o->view, "slice|axial|sagittal|coronal (default: slice for a file, axial for a folder)");
                          cmd.add_option("--index", o->index, "Slice or plane index (default: the middle)")
                              ->check(CLI::NonNegativeNumber);
                          cmd.add_option("--frame", o->frame, "Frame of a multi-frame image")->check(CLI::NonNegativeNumber);
                          cmd.add_option("--point", o->point, "X,Y in mm in the picture (x right, y down)");
                          cmd.add_option("--circle", o->circle, "CX,CY,R in mm in the picture");
                          cmd.add_option("--polygon", o->polygon, "X1,Y1,X2,Y2,... in mm in the picture");
                          cmd.add_flag("--json", o->json, "Print the result as JSON");
                          return [o]() { return runRoi(*o); };
                      });

}  // namespace

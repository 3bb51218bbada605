// Tracking accuracy: footage rendered by lumeko-render along known camera paths (also
// dim and flat: --gain, --black), tracked by the real Lumeko (and in process, plain and
// refined), the keys compared frame by frame with the true ones. Each run prints its
// figures in a line beginning with its name in brackets ([accuracy], [hard shot] ...).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <sstream>

#include "camera/camera_param.h"
#include "follow/cold_find.h"
#include "follow/marker_follow.h"
#include "marker/pattern.h"
#include "pose/pose_projection.h"
#include "tests/support/test_support.h"
#include "tests/support/truth_table.h"
#include "tools/common/image_io.h"
#include "track/camera_motion_reader.h"
#include "track/tracker.h"

namespace {

using namespace lumeko_test;

double mean(const std::vector<double>& v) {
    return v.empty() ? NAN : std::reduce(v.begin(), v.end()) / v.size();
}
double worst(const std::vector<double>& v) {
    return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
}
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

// `pose` turned `degrees` about the camera's x (axis 1) or y (axis 2) axis.
Pose turned(const Pose& pose, int axis, double degrees) {
    const double a = degrees * M_PI / 180.0;
    const int i = axis == 1 ? 1 : 0, j = 2;
    Pose p = pose;
    for (int c = 0; c < 4; c++) {
        p.m[i][c] = std::cos(a) * pose.m[i][c] - std::sin(a) * pose.m[j][c];
        p.m[j][c] = std::sin(a) * pose.m[i][c] + std::cos(a) * pose.m[j][c];
    }
    return p;
}

// A truth row's marker-to-camera pose.
Pose poseOf(const TruthRow& row) {
    Pose pose;
    std::copy_n(&row.pose[0][0], 12, &pose.m[0][0]);
    return pose;
}

// Data/camera_para.dat in `dir`: lumeko-camera's lens for frames of `size`, then `options`.
void writeCamera(const TempDir& dir, const std::string& size = "640x480",
                 const std::vector<std::string>& options = {}) {
    std::filesystem::create_directory(dir.file("Data"));
    mustRun(dir.path(), cameraCommand("Data/camera_para.dat", size, options));
}

// Cases with a `name` go by it in test names and messages.
template <typename Case>
requires requires(const Case& c) {
    std::string(c.name);
}
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// What tracks of footage gave against the truth. Trackable: the whole marker
// in view, at least 40 pixels wide and not above `largestArea`; out of view
// and found counts only past the two frames detection keeps a lost marker.
struct Outcome {
    std::string cm2;
    int trackable = 0, trackableFound = 0, hidden = 0, hiddenFound = 0, found = 0;
    std::vector<double> position, angle;  // of the frames in view and found
    std::vector<int> rows;                // each row's found
    std::string err;                      // Lumeko's error stream
};

// Renders footage into `dir` with lumeko-render `render` (then --output `output`), tracks it
// with Lumeko `options` (Data/camera_para.dat must be there) and adds it to `outcome`.
void renderAndTrack(const TempDir& dir, std::vector<std::string> render, const std::string& output,
                    std::vector<std::string> options, Outcome& outcome,
                    double largestArea = INFINITY) {
    render.insert(render.end(), {"--output", output});
    if (!fileExists(dir.file(output)))
        mustRun(dir.path(), renderCommand("Data/camera_para.dat", render));
    options.insert(options.begin(), LUMEKO_BINARY);
    options.insert(options.end(), {LUMEKO_SOURCE_DIR "/Data/sample_marker.pattern", "80", "0",
                                   output.ends_with(".jpg") ? "I" : "M", output});
    outcome.err = mustRun(dir.path(), options).err;
    const std::vector<TruthRow> truth =
        readTruthTable(dir.file(output.substr(0, output.rfind('.')) + ".csv"));
    outcome.cm2 = readFile(dir.file("Lumeko.cm2"));
    CameraMotion motion;
    ASSERT_TRUE(parseCameraMotion(outcome.cm2, motion).ok());
    ASSERT_EQ(motion.rows.size(), truth.size());
    for (size_t i = 0; i < truth.size(); ++i) {
        const TruthRow& t = truth[i];
        const bool found = motion.rows[i].found == 1;
        outcome.rows.push_back(found);
        outcome.found += found;
        outcome.hidden += !t.visible;
        outcome.hiddenFound += !t.visible && found && !heldAfterLoss(truth, i);
        if (t.visible && t.minSide >= 40.0 && t.area <= largestArea) {
            outcome.trackable++;
            outcome.trackableFound += found;
        }
        if (t.visible && found) {
            outcome.position.push_back(positionError(t.keys, keysOf(motion.rows[i])));
            outcome.angle.push_back(orientationError(t.keys, keysOf(motion.rows[i])));
        }
    }
}

struct Footage {
    const char* size;
    const char* path;                         // a camera path of lumeko-render, or "stills"
    int frames, leastTrackable, leastHidden;  // the least the path promises, so checks bite
    const char *noise, *blur;                 // lumeko-render's --noise and --blur
    // Set a little above what the tracker achieved (see the README), so that a loss of
    // accuracy fails: position errors as a fraction of the distance, angles in degrees.
    double worstPosition, meanPosition, worstAngle, meanAngle;
};

void PrintTo(const Footage& footage, std::ostream* out) {
    *out << footage.path << " at " << footage.size;
}

// Stills: azimuth, elevation, distance in marker widths, roll.
constexpr double VIEWS[][4] = {{0, 60, 5, 0},    {45, 45, 4, 10},  {100, 70, 6, -20},
                               {150, 40, 3, 5},  {200, 55, 7, 30}, {250, 80, 5, -45},
                               {300, 35, 4, 90}, {340, 65, 9, 180}};

class Accuracy : public testing::TestWithParam<Footage> {};

TEST_P(Accuracy, FindsEveryTrackableFrameAndStaysWithinTheBars) {
    const Footage& footage = GetParam();
    TempDir dir;
    writeCamera(dir, footage.size);
    const std::vector<std::string> common{"--size",      footage.size, "--noise",
                                          footage.noise, "--blur",     footage.blur};
    // Detection takes dark regions up to 100,000 pixels; the border is 3/4 of the square.
    const double largestArea = 0.95 * 100000.0 / 0.75;
    Outcome o;
    const bool stills = footage.path == std::string("stills");
    for (size_t n = 0; stills && n < std::size(VIEWS); ++n) {
        const double *v = VIEWS[n], d = v[2] * 80.0, deg = M_PI / 180.0,
                     ground = d * std::cos(v[1] * deg);
        std::vector<std::string> still = common;
        still.insert(still.end(), {"--path", "still", "--roll", std::to_string(v[3]), "--position",
                                   std::to_string(ground * std::sin(v[0] * deg)) + "," +
                                       std::to_string(-ground * std::cos(v[0] * deg)) + "," +
                                       std::to_string(d * std::sin(v[1] * deg))});
        std::filesystem::remove(dir.file("shot.jpg"));
        ASSERT_NO_FATAL_FAILURE(renderAndTrack(dir, still, "shot.jpg", {}, o, largestArea));
    }
    if (!stills) {
        std::vector<std::string> movie = common;
        movie.insert(movie.end(),
                     {"--path", footage.path, "--frames", std::to_string(footage.frames)});
        ASSERT_NO_FATAL_FAILURE(renderAndTrack(dir, movie, "shot.avi", {}, o, largestArea));
    }
    std::printf(
        "[accuracy] %s %s: found %d of %d trackable; position %.4f / %.4f; angle %.3f / "
        "%.3f (mean / worst)\n",
        footage.path, footage.size, o.trackableFound, o.trackable, mean(o.position),
        worst(o.position), mean(o.angle), worst(o.angle));
    EXPECT_GE(o.trackable, footage.leastTrackable);
    EXPECT_GE(o.hidden, footage.leastHidden);
    EXPECT_EQ(o.trackableFound, o.trackable);
    EXPECT_EQ(o.hiddenFound, 0);
    EXPECT_LE(worst(o.position), footage.worstPosition);
    EXPECT_LE(mean(o.position), footage.meanPosition);
    EXPECT_LE(worst(o.angle), footage.worstAngle);
    EXPECT_LE(mean(o.angle), footage.meanAngle);
}

INSTANTIATE_TEST_SUITE_P(
    Footage, Accuracy,
    testing::Values(Footage{"640x480", "stills", 8, 8, 0, "0", "0", 0.027, 0.017, 0.75, 0.32},
                    Footage{"640x480", "orbit", 60, 60, 0, "0", "0", 0.034, 0.019, 2.0, 0.85},
                    Footage{"640x480", "approach", 60, 58, 0, "0", "0", 0.041, 0.022, 1.0, 0.46},
                    Footage{"640x480", "shake", 60, 60, 0, "3", "0.7", 0.025, 0.019, 1.65, 0.9},
                    Footage{"640x480", "exit", 60, 26, 34, "0", "0", 0.039, 0.021, 3.7, 1.6},
                    Footage{"1920x1080", "stills", 8, 7, 0, "0", "0", 0.009, 0.006, 0.22, 0.11},
                    Footage{"1920x1080", "orbit", 60, 60, 0, "0", "0", 0.024, 0.012, 1.5, 0.45},
                    Footage{"1920x1080", "shake", 20, 20, 0, "3", "1.5", 0.015, 0.010, 1.65, 0.72}),
    [](const testing::TestParamInfo<Footage>& info) {
        return std::string(info.param.path) + "_" + info.param.size;
    });

// Both modes on the same footage, tracked by Lumeko without the smoothing:
// the plain fit and --refine (sub-pixel edges and the converged pose through
// the lens). The refined corners of the report must lie within 0.05 pixels
// (median) and 0.3 pixels (95th percentile) of the true ones.
struct RefineFootage {
    const char* name;
    const char* size;
    const char* path;
    int frames;
    const char* distortion;  // lumeko-camera --distortion F,S; "0,1" is none
    const char* distance;    // lumeko-render --distance, "" for its default
    double noise, blur;
    double medianPosition, medianAngle;  // bars for the refined mode's medians
};

class RefineAccuracy : public testing::TestWithParam<RefineFootage> {};

TEST_P(RefineAccuracy, RefinedModeFindsTheSameFramesAndMeetsItsBars) {
    const RefineFootage& footage = GetParam();
    TempDir dir;
    writeCamera(dir, footage.size, {"--distortion", footage.distortion});
    std::vector<std::string> render{"--size",   footage.size,
                                    "--noise",  std::to_string(footage.noise),
                                    "--blur",   std::to_string(footage.blur),
                                    "--path",   footage.path,
                                    "--frames", std::to_string(footage.frames)};
    if (*footage.distance != '\0')
        render.insert(render.end(), {"--distance", footage.distance});
    Outcome o[2];
    renderAndTrack(dir, render, "shot.avi", {"--no-smoothing"}, o[0]);
    renderAndTrack(dir, render, "shot.avi", {"--refine", "--no-smoothing", "--report", "r.csv"},
                   o[1]);
    const std::vector<TruthRow> truth = readTruthTable(dir.file("shot.csv"));
    CameraParam camera;
    ASSERT_TRUE(arLoadCameraParam(dir.file("Data/camera_para.dat").c_str(), 1, &camera).ok());
    std::istringstream report(readFile(dir.file("r.csv")));
    std::vector<double> corners;  // each refined corner from the nearest true one
    std::string line;
    std::getline(report, line);
    for (size_t n = 0; n < truth.size() && std::getline(report, line); n++) {
        double v[8];
        if (truth[n].visible == 0 ||
            std::sscanf(line.c_str(), "%*d,marker,%*f,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", v, v + 1,
                        v + 2, v + 3, v + 4, v + 5, v + 6, v + 7) != 8)
            continue;
        const Pose pose = poseOf(truth[n]);
        for (int k = 0; k < 4; ++k) {
            double nearest = 1e9;
            for (int c = 0; c < 4; ++c) {  // the printed square's corners, 80 units wide
                const double corner[3] = {c == 0 || c == 3 ? -40.0 : 40.0, c < 2 ? 40.0 : -40.0, 0};
                const ImagePoint seen = arViewMarkerPoint(camera, pose, corner).observed;
                nearest = std::min(nearest, std::hypot(v[2 * k] - seen.x, v[2 * k + 1] - seen.y));
            }
            corners.push_back(nearest);
        }
    }
    std::sort(corners.begin(), corners.end());
    ASSERT_FALSE(corners.empty());
    const double corner95 = corners[corners.size() * 95 / 100];
    std::printf(
        "[accuracy] %s: found %d of %d; median position %.5f plain, %.5f refined; median "
        "angle %.3f plain, %.3f refined (degrees); refined corners median %.3f, 95%% %.3f, "
        "worst %.3f px\n",
        footage.name, o[1].found, footage.frames, median(o[0].position), median(o[1].position),
        median(o[0].angle), median(o[1].angle), median(corners), corner95, corners.back());
    // Without --refine, a lens that moves points by more than a pixel is named.
    const std::string lensLine = "--refine fits the pose through the lens";
    EXPECT_EQ(o[0].err.find(lensLine) != std::string::npos,
              footage.distortion != std::string("0,1"))
        << o[0].err;
    EXPECT_EQ(o[1].err.find(lensLine), std::string::npos) << o[1].err;
    // The same frames found, and no frame more than 1 % of its distance worse.
    EXPECT_EQ(o[1].rows, o[0].rows);
    ASSERT_EQ(o[1].position.size(), o[0].position.size());
    for (size_t i = 0; i < o[0].position.size(); ++i)
        EXPECT_LE(o[1].position[i], o[0].position[i] + 0.01) << "frame " << i;
    EXPECT_LE(median(o[1].position), footage.medianPosition);
    EXPECT_LE(median(o[1].angle), footage.medianAngle);
    EXPECT_LE(median(corners), 0.05);
    EXPECT_LE(corner95, 0.3);
}

INSTANTIATE_TEST_SUITE_P(
    Footage, RefineAccuracy,
    testing::Values(
        RefineFootage{"orbit_640x480", "640x480", "orbit", 20, "0,1", "", 2.0, 0.6, 0.0016, 0.1},
        // From 40 pixels wide to about 190.
        RefineFootage{"approach_640x480", "640x480", "approach", 30, "0,1", "455", 1.5, 0.5, 0.003,
                      0.2},
        // A pan that takes the marker to the picture's edges, through a plain lens and one
        // that moves the frame's corners by about 10 pixels.
        RefineFootage{"exit_640x480", "640x480", "exit", 30, "0,1", "", 2.0, 0.7, 0.003, 0.2},
        RefineFootage{"exit_distorted_640x480", "640x480", "exit", 30, "15,1", "", 2.0, 0.7, 0.0012,
                      0.07},
        RefineFootage{"orbit_1920x1080", "1920x1080", "orbit", 10, "0,1", "", 2.0, 0.6, 0.0015,
                      0.1}),
    caseName<RefineFootage>);

// One frame of a clip tracked with a report: its streak, whether it was in
// view and found, its status in the report, and the errors of found ones.
struct TrackedFrame {
    double streak;
    bool visible, found;
    std::string status;  // the report's columns after the frame number
    double angle, position;
    bool followed() const { return status.starts_with("followed,"); }
};

std::vector<TrackedFrame> trackFrames(const TempDir& dir, const std::vector<std::string>& render,
                                      std::vector<std::string> options) {
    options.insert(options.end(), {"--report", "report.csv"});
    Outcome o;
    renderAndTrack(dir, render, "clip.avi", options, o);
    const std::vector<TruthRow> truth = readTruthTable(dir.file("clip.csv"));
    CameraMotion motion;
    EXPECT_TRUE(parseCameraMotion(o.cm2, motion).ok());
    std::istringstream report(readFile(dir.file("report.csv")));
    std::string line;
    std::getline(report, line);
    std::vector<TrackedFrame> frames;
    for (size_t i = 0; i < std::min(truth.size(), motion.rows.size()) && std::getline(report, line);
         i++) {
        TrackedFrame f{truth[i].blurPx,
                       truth[i].visible == 1,
                       motion.rows[i].found == 1,
                       line.substr(line.find(',') + 1),
                       NAN,
                       NAN};
        if (f.found) {
            f.angle = orientationError(truth[i].keys, keysOf(motion.rows[i]));
            f.position = positionError(truth[i].keys, keysOf(motion.rows[i]));
        }
        frames.push_back(f);
    }
    EXPECT_EQ(frames.size(), truth.size());
    EXPECT_FALSE(std::getline(report, line)) << "a report row past the track's";
    return frames;
}

// --bridge over whole clips with the marker lost for a while over a textured
// table (a picture of our own: muted rectangles from a fixed-seed generator):
// frames without the marker get the true camera and a box on the table does
// not pull it (a table without texture: the golden runs). The report's
// statuses agree with the file's rows.
struct BridgeClip {
    const char* name;
    std::vector<std::string> render;
    double leastBridged;  // share of the frames without a seen marker
    std::vector<std::string> options = {"--bridge"};
    // The bridged frames' median position and angle errors, and their worst.
    double bars[4] = {0.02, 1.0, 0.05, 3.0};
    // Options with which the same clip bridges no frame, if any.
    std::vector<std::string> fromSquares = {};
};

class Bridge : public testing::TestWithParam<BridgeClip> {};

TEST_P(Bridge, BridgedCamerasMatchTheTruth) {
    TempDir dir;
    writeCamera(dir);
    writeTablePicture(dir.file("table.ppm"), {400, 30, {0xb0, 0xb0, 0xb0}, {0, 0, -20}});
    const BridgeClip& clip = GetParam();
    for (const bool squares : {false, true}) {
        if (squares && clip.fromSquares.empty())
            break;
        const std::vector<std::string>& options = squares ? clip.fromSquares : clip.options;
        int gap = 0;
        std::vector<double> position, angle;
        for (const TrackedFrame& f : trackFrames(dir, clip.render, options)) {
            const bool bridged = f.status.starts_with("bridged"),
                       lost = f.status.starts_with("lost");
            EXPECT_EQ(f.found, !lost) << f.status;
            if (f.status.starts_with("held")) {  // the marker held: its confidence and corners
                EXPECT_EQ(f.status.find(",,"), std::string::npos) << f.status;
            }
            // With --best the marker's own frames, smeared ones too, are never a
            // wrong camera.
            if (options[0] == "--best" && !bridged && !lost && f.visible) {
                EXPECT_LE(f.angle, 20.0) << f.status;
            }
            gap += bridged || lost;
            if (bridged) {
                position.push_back(f.position);
                angle.push_back(f.angle);
            }
        }
        std::printf(
            "[bridge] %s%s: %zu of %d bridged; position %.4f (worst %.4f), angle %.3f "
            "(worst %.3f)\n",
            clip.name, squares ? " from the smeared squares" : "", position.size(), gap,
            median(position), worst(position), median(angle), worst(angle));
        EXPECT_GE(gap, 12);
        if (squares) {
            EXPECT_TRUE(position.empty());
            continue;
        }
        ASSERT_GE(static_cast<double>(position.size()), clip.leastBridged * gap);
        EXPECT_LE(median(position), clip.bars[0]);
        EXPECT_LE(median(angle), clip.bars[1]);
        EXPECT_LE(worst(position), clip.bars[2]);
        EXPECT_LE(worst(angle), clip.bars[3]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Footage, Bridge,
    testing::Values(
        BridgeClip{"small_pan",
                   words("--size 320x240 --path pan --frames 30 --noise 2 --table table.ppm "
                         "--table-tile 300"),
                   0.9,
                   {"--bridge"},
                   {0.05, 0.65, 0.055, 0.9}},
        BridgeClip{"pan",
                   words("--path pan --frames 60 --noise 2 --table table.ppm --table-tile 300"),
                   0.9,
                   {"--bridge"},
                   {0.02, 0.3, 0.0225, 0.32}},
        BridgeClip{"pan_past_boxes",
                   words("--path pan --frames 60 --noise 2 --table table.ppm --table-tile 300 "
                         "--box 150,60,60,60,90 --box -150,-60,60,60,90"),
                   0.9},
        BridgeClip{"hand_over_marker",
                   words("--path shake --frames 50 --noise 2 --table table.ppm --table-tile 300 "
                         "--occluder 0,0,75,25,colour=200:140:110,frames=10:39"),
                   0.9,
                   {"--bridge"},
                   {0.02, 1.0, 0.034, 2.4}},
        // Every marker frame smeared (320 x 240, the marker near): the points
        // are placed only from poses aligned with the smear (--best), never
        // from the smeared squares (without --follow: nothing is bridged).
        BridgeClip{"smeared_small_pan",
                   words("--size 320x240 --path pan --frames 30 --distance 250 --motion-blur "
                         "0.7,8 --supersample 1 --noise 2 --table table.ppm --table-tile 300"),
                   0.9,
                   {"--best"},
                   {0.013, 0.6, 0.014, 0.75},
                   {"--refine", "--bridge", "--no-smoothing"}}),
    caseName<BridgeClip>);

// The sample picture (plain PPM) turned half way round: its pixels in reverse.
std::string turnedSamplePicture() {
    std::istringstream in(readFile(LUMEKO_SOURCE_DIR "/Data/sample_marker_picture.ppm"));
    std::vector<std::string> tokens;
    for (std::string line; std::getline(in, line);)
        if (!line.starts_with("#"))
            for (std::istringstream words(line); words >> line;)
                tokens.push_back(line);
    std::string out = "P3\n" + tokens[1] + " " + tokens[2] + "\n" + tokens[3] + "\n";
    for (size_t i = tokens.size(); i >= 7; i -= 3)
        out += tokens[i - 3] + " " + tokens[i - 2] + " " + tokens[i - 1] + "\n";
    return out;
}

// The marker turned half way round in the sheet between two frames: the
// pose continued from the first view reprojects onto the second with the
// marker behind the camera. Such a pose is never kept: the frames after the
// turn are right (those next to it are smoothed with the ones before).
TEST(Mend, AMarkerTurnedHalfWayRoundIsNeverTrackedBehindTheCamera) {
    TempDir dir;
    writeCamera(dir);
    writeFile(dir.file("turned.ppm"), turnedSamplePicture());
    std::vector<TruthRow> truth;
    for (int i = 0; i < 10; i++) {
        const std::string name = "plate." + std::to_string(1000 + i) + ".png";
        mustRun(dir.path(),
                renderCommand(
                    "Data/camera_para.dat",
                    {"--path", "still", "--position", "120,-300,420", "--noise", "2", "--frames",
                     "1", "--output", name, "--picture",
                     i < 5 ? "turned.ppm" : LUMEKO_SOURCE_DIR "/Data/sample_marker_picture.ppm"}));
        truth.push_back(readTruthTable(dir.file("plate." + std::to_string(1000 + i) + ".csv"))[0]);
    }
    mustRun(dir.path(), {LUMEKO_BINARY, LUMEKO_SOURCE_DIR "/Data/sample_marker.pattern", "80", "0",
                         "M", "plate.%04d.png"});
    CameraMotion motion;
    ASSERT_TRUE(parseCameraMotion(readFile(dir.file("Lumeko.cm2")), motion).ok());
    for (int i = 7; i < 10; i++) {
        ASSERT_EQ(motion.rows[i].found, 1) << i;
        EXPECT_LT(orientationError(truth[i].keys, keysOf(motion.rows[i])), 1.0) << i;
    }
}

// A still of glossy paper under a lamp, drawn by a physically based renderer
// and cut to 380 x 370 about the marker: the highlight greys the border along
// its top side, so the threshold takes the grey for paper and the short
// profile about that side takes the sheen's own rise for the edge. Refined,
// each such point is read again about the steepest rise beyond it, and the
// camera is within a fifth of a degree (0.12; 2 degrees before the rule).
TEST(Sheen, AHighlightOnTheBorderDoesNotTiltTheRefinedSide) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("Data"));
    mustRun(dir.path(),
            {LUMEKO_TOOLS_DIR "/lumeko-camera", "write", "Data/camera_para.dat", "--size",
             "380x370", "--focal", "1108.51252,1108.51252", "--centre", "360,10"});
    writeFile(dir.file("truth.csv"),
              "frame,visible,min_side_px,area_px,centre_x,centre_y,r00,r01,r02,t0,r10,r11,r12,t1,"
              "r20,r21,r22,t2,translateX,translateY,translateZ,rotateY,rotateX,rotateZ,"
              "border_covered,blur_px\n"
              "0,1,171.111,36168.4,162.083,195.120,0.940590786907,-0.33412662673,"
              "-0.0604017292485,-78.0460060988,-0.297019355435,-0.723474121907,-0.623189134556,"
              "72.999649668,0.164524995314,0.604106441152,-0.779735168936,437.12683752,"
              "0.115866861441,1.90810821635,1.18667514725,-15.2346974769,-51.236334112,"
              "-5.53602049381,0.0000,0\n");
    mustRun(dir.path(), {LUMEKO_BINARY, "--refine", "--no-smoothing",
                         LUMEKO_SOURCE_DIR "/Data/sample_marker.pattern", "80", "0", "I",
                         LUMEKO_SOURCE_DIR "/tests/app/sheen_still.jpg"});
    CameraMotion motion;
    ASSERT_TRUE(parseCameraMotion(readFile(dir.file("Lumeko.cm2")), motion).ok());
    ASSERT_EQ(motion.rows[0].found, 1);
    EXPECT_LT(
        orientationError(readTruthTable(dir.file("truth.csv"))[0].keys, keysOf(motion.rows[0])),
        0.2);
}

// Hard shots (640 x 480 unless `size` says, 20 frames, noise 2), each
// tracked plainly and with the option that is for it: the option finds at
// least `leastFound` frames right (within `worstAngle`), none wrong and none
// out of view, within a median angle, where the plain track finds at most
// `plainFound`.
struct HardShot {
    const char* name;
    std::vector<std::string> render;  // lumeko-render's scene and path
    const char* option;
    int plainFound, leastFound;
    double medianAngle;
    const char* size = "640x480";
    double worstAngle = 20.0;
};

class HardShots : public testing::TestWithParam<HardShot> {};

TEST_P(HardShots, TheOptionForTheShotFindsTheMarkerRight) {
    const HardShot& shot = GetParam();
    TempDir dir;
    writeCamera(dir, shot.size);
    std::vector<std::string> render{"--frames", "20", "--noise", "2"};
    render.insert(render.end(), shot.render.begin(), shot.render.end());
    Outcome plain, opted;
    renderAndTrack(dir, render, "shot.avi", {}, plain);
    renderAndTrack(dir, render, "shot.avi", {shot.option}, opted);
    const auto right = [&](const Outcome& o) {
        return std::count_if(o.angle.begin(), o.angle.end(),
                             [&](double a) { return a <= shot.worstAngle; });
    };
    std::printf("[hard shot] %s: plain %d right, %s %d right of %zu found, median angle %.3f\n",
                shot.name, static_cast<int>(right(plain)), shot.option,
                static_cast<int>(right(opted)), opted.angle.size(), median(opted.angle));
    EXPECT_LE(right(plain), shot.plainFound) << "the plain track finds it: the shot tests nothing";
    EXPECT_GE(right(opted), shot.leastFound);
    EXPECT_EQ(right(opted), static_cast<long>(opted.angle.size())) << "a wrong camera";
    EXPECT_EQ(opted.hiddenFound, 0);
    EXPECT_LE(median(opted.angle), shot.medianAngle);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Scenes, HardShots, testing::Values(
    HardShot{"gradient", words("--path orbit --gradient 0.4,60"), "--adaptive-threshold",
             0, 20, 3.0},
    HardShot{"shadow", words("--path approach --shadow 120,5,0.35"), "--adaptive-threshold",
             10, 19, 0.7},
    HardShot{"fingertip",
             words("--path shake --occluder 2,-42,7,6,colour=225:170:140,length=90:-95"),
             "--robust-sides", 10, 20, 1.0},
    HardShot{"corner_object",
             words("--path orbit --occluder 40,40,12,0,colour=30:30:30,frames=0:9"), "--best",
             16, 20, 0.13},
    // A dark disc over the middle of a small marker's side, compressed hard.
    HardShot{"disc_over_a_side",
             words("--path orbit --distance 450 --occluder -43,-3,18,0 --quality 30"), "--best",
             0, 20, 0.3, "320x240", 1.0},
    // Dim and flat footage: the printed black lifted above the fixed threshold.
    HardShot{"dim_exit", words("--path exit --gain 0.3"), "--auto-threshold", 0, 8, 6.0},
    HardShot{"flat_exit", words("--path exit --black 120"), "--auto-threshold", 0, 8, 6.0},
    HardShot{"dim_approach", words("--path approach --gain 0.3"), "--auto-threshold", 0, 20, 0.6},
    HardShot{"dim_flat_approach", words("--path approach --gain 0.4 --black 120"),
             "--auto-threshold", 0, 20, 0.6},
    // A small far marker fits two poses alike: its first frames must not keep the wrong one.
    HardShot{"small_far", words("--path approach --distance 1500"), "--refine", 18, 19, 0.3},
    HardShot{"small_far_best", words("--path approach --distance 1500"), "--best", 18, 15, 0.4},
    // A soft lens in noise widens every side's ramps alike: not a smear.
    HardShot{"soft_noisy_sway", words("--path sway --noise 10 --gradient 0.5,21 --blur 1.5"),
             "--best", 20, 20, 0.25, "640x480", 0.6},
    // Smeared by 20 px or so: the squares' corners miss their rounded outlines; aligned.
    HardShot{"smeared_orbit", words("--path orbit --distance 400 --motion-blur 1.0,8"), "--best",
             20, 20, 0.5},
    // A smeared orbit past a disc on the border: the pose found after it, the square
    // the disc skews and the frames followed past it.
    HardShot{"covered_orbit_wrong_pose",
             words("--path orbit --frames 24 --distance 900 --noise 0 --seed 64 "
                   "--motion-blur 0.3,16 --occluder -32,13,20,0"),
             "--best", 0, 24, 0.85, "640x480", 2.0},
    // A pan off the marker under light falling to one side: drawings under sloping light.
    HardShot{"uneven_light_pan", words("--path pan --frames 24 --distance 900 --seed 74 "
                                       "--gradient 0.5,333"),
             "--best", 9, 13, 0.2, "640x480", 1.0},
    // Evenly lit, compressed hard, smeared by up to 150 px: no drawing under sloping light.
    HardShot{"compressed_fast_sway_720p",
             words("--path sway --frames 24 --distance 400 --noise 5 --seed 26 "
                   "--motion-blur 0.5,16 --quality 30"),
             "--best", 4, 24, 0.45, "1280x720", 2.0},
    // A small far marker in noise, smeared, found again after a gap: which of its two poses.
    HardShot{"small_noisy_sway_after_gap",
             words("--path sway --frames 24 --distance 900 --noise 10 --seed 24 "
                   "--motion-blur 0.5,16 --blur 1.5 --quality 50"),
             "--best", 1, 4, 1.8, "640x480", 2.5},
    // Smeared along a diagonal, a square's sides widen alike, as a soft lens widens them.
    HardShot{"diagonal_smear_sway",
             words("--path sway --frames 24 --distance 600 --noise 10 --seed 33 "
                   "--motion-blur 0.5,16 --blur 1.5 --quality 50"),
             "--best", 7, 15, 1.5, "640x480", 8.0},
    // A smeared square far from the prediction, aligned further off still.
    HardShot{"strayed_fit_sway",
             words("--path sway --frames 24 --distance 450 --noise 10 --seed 35 "
                   "--motion-blur 0.3,16 --quality 30"),
             "--best", 1, 23, 0.26, "640x480", 1.5},
    // In noise, a sharp-sided square far from the prediction whose drawing does not align.
    HardShot{"stray_sharp_square_sway",
             words("--path sway --frames 48 --distance 600 --noise 7 --seed 27 "
                   "--motion-blur 0.45 --quality 70"),
             "--best", 6, 47, 0.3, "640x480", 2.0},
    // Half the marker in a hard-edged shadow: the shadowed sides hide a smear from the ramps.
    HardShot{"shadowed_smear_sway_720p",
             words("--path sway --frames 24 --distance 900 --noise 0 --seed 95 "
                   "--motion-blur 0.3,16 --gradient 0.7,225 --shadow 152,2,0.3,0"),
             "--best", 1, 3, 0.2, "1280x720", 0.5},
    // Light falling off steeply across a smeared marker: its evenly lit drawing matches loosely.
    HardShot{"steep_light_sway",
             words("--path sway --frames 24 --distance 450 --seed 2 --motion-blur 0.59,16 "
                   "--blur 0.51 --gradient 0.48,120"),
             "--best", 0, 16, 1.3, "640x480", 3.5},
    // Smeared by 30 px where the sway turns back: followed back from the frames after.
    HardShot{"turning_back_sway",
             words("--path sway --frames 24 --distance 450 --noise 0 --seed 1010 --quality 70 "
                   "--motion-blur 0.80 --gain 0.74"),
             "--best", 3, 17, 1.2, "320x240", 4.0},
    // A smeared square whose alignment is refused is not held over the next frames.
    HardShot{"dim_smeared_pan_720p",
             words("--path pan --frames 24 --distance 900 --noise 10 --gain 0.6 "
                   "--motion-blur 0.3,16 --seed 8"),
             "--best", 5, 7, 0.6, "1280x720", 1.0},
    // Smeared across, half in a hard-edged shadow: a few lopsided ramps must not decide.
    HardShot{"shadow_across_smear_pan",
             words("--path pan --distance 450 --noise 7 --seed 41 --quality 50 "
                   "--motion-blur 0.2,16 --gradient 0.88,337 --shadow 308,29,0.30 --gain 0.72"),
             "--best", 0, 9, 1.0, "640x480", 3.0},
    // A small soft marker swaying under a shadow: the sides along the smear tell nothing.
    HardShot{"shadowed_soft_sway_320",
             words("--path sway --frames 25 --distance 300 --seed 58 --quality 50 "
                   "--motion-blur 0.42 --noise 4 --blur 0.9 --shadow 15,16,0.61"),
             "--best", 13, 23, 1.5, "320x240", 4.5},
    // A disc over a small marker's corner: sharp squares on the wrong one of
    // their two poses, which fits their corners better than the other.
    HardShot{"covered_corner_wrong_pose_320",
             words("--path approach --frames 40 --distance 300 --seed 109 --quality 90 "
                   "--motion-blur 0.30 --noise 7 --blur 1.3 --occluder 35,22,14,0"),
             "--best", 5, 40, 0.45, "320x240", 6.5},
    // A disc over a sharp marker's corner pulls the corners, and the pose, degrees off.
    HardShot{"covered_corner_approach_720p",
             words("--path approach --frames 30 --distance 600 --seed 129 --noise 8 --blur 0.9 "
                   "--occluder 19,18,19,20"),
             "--best", 10, 30, 0.25, "1280x720", 3.0}),
    caseName<HardShot>);


// A small far marker under a shadow's edge: its first frames fit the wrong one of
// its two poses best; they turn with the later ones, and a square far from the
// prediction takes its other pose only where that fits its corners nearly as well.
TEST(FollowMirror, ASquareTakesItsOtherPoseOnlyWhereThatFitsItsCorners) {
    TempDir dir;
    writeCamera(dir);
    Outcome o;
    renderAndTrack(dir,
                   words("--frames 20 --path approach --distance 900 --noise 5 --seed 1 "
                         "--shadow 142,36,0.3,0"),
                   "shot.avi", {"--best"}, o);
    EXPECT_GE(std::count_if(o.angle.begin(), o.angle.end(), [](double a) { return a <= 20.0; }),
              19);
    EXPECT_LE(*std::max_element(o.angle.begin(), o.angle.end()), 4.0) << "a wrong camera";
}

// Light falling off across a small far marker through a narrow lens: sloping light can
// stand for the tilt between a smeared square's two poses, so both are weighed under
// the same light (a square found after a gap, and a marker found cold).
TEST(FollowMirror, BothPosesAreWeighedUnderTheSameLight) {
    const struct {
        const char* hfov;
        const char* render;
        double worstAngle;
    } shots[] = {
        {"22",
         "--via -150,-529,728,-150,0,0 --via 150,-529,728,150,0,0 --frames 8 --quality 30 "
         "--motion-blur 0.54 --gradient 0.80,328",
         1.0},
        {"20",
         "--path sway --frames 31 --distance 900 --seed 44 --quality 30 --motion-blur 0.54,24 "
         "--gradient 0.80,328",
         2.5},
    };
    for (const auto& shot : shots) {
        SCOPED_TRACE(shot.render);
        TempDir dir;
        writeCamera(dir, "640x480", {"--hfov", shot.hfov});
        Outcome o;
        renderAndTrack(dir, words(shot.render), "shot.avi", {"--best"}, o);
        ASSERT_GE(o.angle.size(), 1u);
        EXPECT_LE(*std::max_element(o.angle.begin(), o.angle.end()), shot.worstAngle)
            << "a wrong camera";
    }
}

// Streak groups (pixels a corner travels while the shutter is open) and what
// --best must reach in each over smeared clips of the sample marker: the
// share of the frames in view found within 20 degrees, and the medians.
struct StreakGroup {
    double from, to;
    double leastFound, rotationMax, positionMax;
};
constexpr StreakGroup STREAK_GROUPS[] = {{0, 8, 0.75, 0.2, 0.008},
                                         {8, 16, 0.75, 0.5, 0.008},
                                         {16, 24, 0.75, 0.5, 0.008},
                                         {24, 48, 0.85, 0.7, 0.012},
                                         {48, 120, 0.75, 1.2, 0.015}};

struct StreakClip {
    const char* name;
    std::vector<std::string> render;
    double worstAngle = 20.0;  // of any frame found
};

class Streaks : public testing::TestWithParam<StreakClip> {};

// Without --best's following most smeared frames are lost or degrees off.
TEST_P(Streaks, EveryStreakGroupIsFoundAndAccurate) {
    TempDir dir;
    writeCamera(dir, "320x240");
    std::vector<std::string> render{"--size", "320x240", "--noise", "2"};
    render.insert(render.end(), GetParam().render.begin(), GetParam().render.end());
    const std::vector<TrackedFrame> frames = trackFrames(dir, render, {"--best"});
    for (const StreakGroup& g : STREAK_GROUPS) {
        std::vector<double> angle, position;
        int inView = 0;
        for (const TrackedFrame& f : frames) {
            if (!f.visible || f.streak < g.from || f.streak >= g.to)
                continue;
            inView++;
            if (f.found && f.angle <= 20.0) {
                angle.push_back(f.angle);
                position.push_back(f.position);
            }
        }
        if (inView == 0)
            continue;
        std::printf("[streaks] %s %g-%g px: %zu of %d found, median %.3f deg, %.4f\n",
                    GetParam().name, g.from, g.to, angle.size(), inView, median(angle),
                    median(position));
        if (inView < 3)
            continue;
        EXPECT_GE(static_cast<double>(angle.size()), g.leastFound * inView - 1e-9) << g.from;
        EXPECT_LE(median(angle), g.rotationMax) << g.from;
        EXPECT_LE(median(position), g.positionMax) << g.from;
    }
    const double worst = GetParam().worstAngle;
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                            [&](const TrackedFrame& f) { return f.found && !(f.angle <= worst); }),
              0)
        << "a wrong camera";
}

// A hand-held swing across the marker and back (streaks from none to the most in
// every direction), with a half and a whole shutter; a pan off a small marker and
// back whose 15-pixel smear leaves ramps 2 to 3 pixels wide; a slow camera turning
// back and forth, its smear shown only by one pair of sides widening.
INSTANTIATE_TEST_SUITE_P(
    Footage, Streaks,
    testing::Values(StreakClip{"near_half_shutter",
                               words("--path sway --frames 32 --distance 200 --motion-blur 0.5,24")},
                    StreakClip{"far_half_shutter",
                               words("--path sway --frames 32 --distance 300 --motion-blur 0.5,24"),
                               0.6},
                    StreakClip{"far_whole_shutter",
                               words("--path sway --frames 32 --distance 300 --motion-blur 1.0,32")},
                    StreakClip{"small_pan",
                               words("--path pan --frames 30 --motion-blur 0.7,24"),
                               1.0},
                    StreakClip{"slow_turns",
                               words("--frames 24 --motion-blur 1.0,24 --via -60,-150,180,0,0,0 "
                                     "--via 50,-140,170,10,5,0 --via -40,-160,185,-5,0,0 "
                                     "--via 60,-130,165,0,10,0"),
                               1.0}),
    caseName<StreakClip>);

// --follow keeps the camera where detection loses the marker: a smeared stretch, a
// dark object merged into the border over a corner, a fast sway (followed back, and
// from a second start), a pan never seen sharp (found cold, small, in a wide frame).
// The followed frames are right where the plain track loses them or is wrong, and
// no frame is further off than `worstAngle`.
struct FollowClip {
    const char* name;
    std::vector<std::string> render;
    int leastFollowed;
    double medianAngle;
    const char* size = "640x480";
    double worstAngle = 20.0;
};

class Follow : public testing::TestWithParam<FollowClip> {};

TEST_P(Follow, FollowedFramesMatchTheTruth) {
    const FollowClip& clip = GetParam();
    TempDir dir;
    writeCamera(dir, clip.size);
    const auto right = [](const std::vector<TrackedFrame>& frames, bool followedOnly) {
        return std::count_if(frames.begin(), frames.end(), [&](const TrackedFrame& f) {
            return f.found && f.angle <= 20.0 && (followedOnly ? f.followed() : f.visible);
        });
    };
    const std::vector<TrackedFrame> followed = trackFrames(dir, clip.render, {"--best"});
    const std::vector<TrackedFrame> plain =
        trackFrames(dir, clip.render,
                     {"--refine", "--adaptive-threshold", "--auto-threshold", "--robust-sides",
                      "--strict-history", "--no-smoothing"});
    // The followed frames' errors, and the plain track's there (lost: 180).
    std::vector<double> angle, plainAngle;
    for (size_t i = 0; i < followed.size(); i++) {
        if (followed[i].followed()) {
            angle.push_back(followed[i].angle);
            plainAngle.push_back(plain[i].found ? plain[i].angle : 180.0);
        }
    }
    std::printf("[follow] %s: %ld followed, median %.3f deg (without following %.3f); %ld right "
                "of %zu (without %ld)\n",
                clip.name, static_cast<long>(right(followed, true)), median(angle),
                median(plainAngle), static_cast<long>(right(followed, false)), followed.size(),
                static_cast<long>(right(plain, false)));
    EXPECT_GE(right(followed, true), clip.leastFollowed);
    EXPECT_EQ(right(followed, true), static_cast<long>(angle.size())) << "a wrong follow";
    EXPECT_LE(median(angle), clip.medianAngle);
    EXPECT_GT(median(plainAngle), 2.0 * clip.medianAngle) << "the frames needed no following";
    EXPECT_GE(right(followed, false), right(plain, false));
    EXPECT_EQ(std::count_if(followed.begin(), followed.end(),
                            [&](const TrackedFrame& f) { return f.found && !(f.angle <= clip.worstAngle); }),
              0)
        << "a wrong camera";
}

INSTANTIATE_TEST_SUITE_P(
    Footage, Follow,
    testing::Values(
        FollowClip{"smeared_stretch",
                   words("--path sway --frames 32 --motion-blur 0.4,16 --noise 2"),
                   6, 0.5},
        FollowClip{"covered_corner",
                   words("--path shake --frames 20 --noise 2 --occluder 40,40,22,0,colour=25:25:25,frames=4:15"),
                   8, 2.0},
        FollowClip{"covered_from_the_start",
                   words("--path shake --frames 16 --noise 2 "
                         "--occluder 40,40,22,0,colour=25:25:25,frames=0:9"),
                   10, 2.0},
        FollowClip{"hand_from_the_second_frame",
                   words("--path shake --frames 16 --noise 2 "
                         "--occluder 45,-45,10,20,colour=40:30:25,length=80:-45"),
                   10, 1.0},
        FollowClip{"fast_sway",
                   words("--size 320x240 --path sway --frames 24 --motion-blur 0.5,24 --noise 2"),
                   14, 1.0, "320x240", 3.0},
        FollowClip{"never_sharp",
                   words("--size 320x240 --path exit --frames 24 --motion-blur 0.5,24 --noise 2"),
                   15, 1.0, "320x240", 3.0},
        FollowClip{"never_sharp_small",
                   words("--size 320x240 --path exit --frames 24 --motion-blur 0.3,24 --noise 2 "
                         "--distance 450"),
                   16, 1.0, "320x240", 3.0},
        // Smeared under light falling to one side: drawn under sloping light.
        FollowClip{"unevenly_lit",
                   words("--path pan --frames 24 --distance 600 --seed 24 --noise 2 "
                         "--motion-blur 0.3,16 --gradient 0.7,262"),
                   4, 0.6, "640x480", 1.0},
        // Smeared about as far as the marker is wide: its front border runs into its back.
        FollowClip{"smeared_past_its_width",
                   words("--size 320x240 --path sway --frames 32 --motion-blur 0.9,24 --noise 2 "
                         "--distance 600 --seed 7"),
                   9, 3.0, "320x240", 6.0},
        // A small marker in noise, smeared by up to its width: fits streaked 0.86 of it.
        FollowClip{"noisy_small_sway",
                   words("--size 320x240 --path sway --frames 33 --distance 450 --seed 52 "
                         "--quality 70 --motion-blur 0.93 --noise 7"),
                   22, 0.7, "320x240", 20.0},
        FollowClip{"never_sharp_in_a_wide_frame",
                   words("--size 640x360 --path exit --frames 24 --motion-blur 0.3,16 --noise 2 "
                         "--distance 600"),
                   9, 0.6, "640x360", 1.0}),
    caseName<FollowClip>);


// A smeared square against its alignment `turn` degrees and `shift` of its distance
// off: close, the square keeps its pose; a wide-ramped one gives way to its fit; on
// narrow ramps a loose fit leaves the square or refuses the frame; a softly smeared
// square gives way to a clean fit however close.
TEST(FollowJudgement, TheSquareOrItsAlignmentByHowFarApartAndHowClean) {
    const SideRamps wide{6, 5}, even{3, 2.6}, uneven{3, 2.4};
    const struct {
        double turn, residual, inliers;
        SideRamps ramps;
        bool squareKept, ok, refused;
        double shift = 0.0;
    } cases[] = {{0.45, 0.01, 0.99, wide, true, true, false},
                 {0.45, 0.01, 0.99, wide, true, true, false, 0.0045},
                 {0.45, 0.01, 0.99, wide, false, true, false, 0.0055},
                 {0.55, 0.01, 0.99, wide, false, true, false},
                 {1.4, 0.071, 0.99, wide, false, true, false},
                 {1.4, 0.069, 0.92, even, false, true, false},
                 {1.4, 0.01, 0.89, even, true, true, false},
                 {1.6, 0.1, 0.9, wide, false, true, false},
                 {1.6, 0.1, 0.9, even, false, false, false},
                 {4.9, 0.1, 0.9, even, false, false, false},
                 {5.1, 0.1, 0.9, even, false, false, true},
                 {5.1, 0.01, 0.99, even, false, true, false},
                 {0.45, 0.01, 0.99, even, true, true, false},
                 {0.1, 0.01, 0.99, uneven, false, true, false},
                 {0.1, 0.01, 0.99, {2.3, 1.7}, false, true, false},
                 {0.1, 0.01, 0.99, {2.1, 1.5}, true, true, false},
                 {0.1, 0.01, 0.99, {4.1, 3.5}, true, true, false},
                 {1.4, 0.071, 0.99, uneven, true, true, false}};
    Pose square{};
    square.m[0][0] = square.m[1][1] = square.m[2][2] = 1.0;
    square.m[2][3] = 500.0;
    for (const auto& c : cases) {
        FollowFit fit;
        fit.ok = true;
        fit.outcome.residual = c.residual;
        fit.outcome.inlierShare = c.inliers;
        Pose& aligned = fit.outcome.pose.middle;
        aligned = square;
        const double a = c.turn * M_PI / 180.0;
        aligned.m[1][1] = aligned.m[2][2] = std::cos(a);
        aligned.m[1][2] = -std::sin(a);
        aligned.m[2][1] = std::sin(a);
        aligned.m[2][3] *= 1.0 + c.shift;
        fit.pose = aligned;
        judgeSquare(fit, square, c.ramps, FollowLimits{});
        const std::string name = std::to_string(c.turn) + " deg, " + std::to_string(c.shift) +
                                 " shift, residual " +
                                 std::to_string(c.residual) + ", ramps " +
                                 std::to_string(c.ramps.widest) + " to " +
                                 std::to_string(c.ramps.narrowest);
        EXPECT_EQ(fit.pose.m[1][1] == 1.0, c.squareKept) << name;
        EXPECT_EQ(fit.ok, c.ok) << name;
        EXPECT_EQ(fit.refused, c.refused) << name;
    }
}

// A fit from a second start (`start` degrees off the prediction, `perFrame` a frame)
// is taken only within its reach: the start's offset, a frame's turn and 5 degrees,
// whichever way it turned.
TEST(FollowJudgement, AFitFromASecondStartLandsWithinItsReach) {
    const struct {
        double start, fitted, sideways, perFrame;
        bool within;
    } cases[] = {{0, 4.9, 0, 0, true},        {0, 5.1, 0, 0, false},
                 {3, 10.9, 0, 0, true},       {3, 11.1, 0, 0, false},
                 {0, -6.9, 0, 2, true},       {0, -7.1, 0, 2, false},
                 {3.79, -6.49, 0, 7.59, true}, {2.75, 2.75, 15, 2.75, false}};
    Pose predicted{};
    predicted.m[0][0] = predicted.m[1][1] = predicted.m[2][2] = 1.0;
    predicted.m[2][3] = 500.0;
    for (const auto& c : cases) {
        const Pose start = turned(predicted, 1, c.start);
        const Pose fitted = turned(turned(predicted, 1, c.fitted), 2, c.sideways);
        const ShutterMotion perFrame{{c.perFrame * M_PI / 180.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
        EXPECT_EQ(withinRetryReach(fitted, start, predicted, perFrame, FollowLimits{}), c.within)
            << "start " << c.start << ", fitted " << c.fitted << " and " << c.sideways
            << " sideways, " << c.perFrame << " a frame";
    }
}

// A rendered picture file as the tracker's frames hold it (BGRA).
std::vector<unsigned char> framePixels(const std::string& file) {
    RgbImage picture;
    EXPECT_TRUE(readPicture(file, picture).ok()) << file;
    std::vector<unsigned char> pixels(picture.rgb.size() / 3 * 4, 255);
    for (size_t i = 0; i < picture.rgb.size() / 3; i++)
        for (int c = 0; c < 3; c++)
            pixels[4 * i + c] = picture.rgb[3 * i + 2 - c];
    return pixels;
}

// The camera file in `dir` and the sample marker's picture, and followers
// of the marker (or of another `picture`) through them.
struct FollowInputs {
    explicit FollowInputs(const TempDir& dir) {
        EXPECT_TRUE(arLoadCameraParam(dir.file("Data/camera_para.dat").c_str(), 1, &camera).ok());
        EXPECT_TRUE(
            arReadPatternPicture(LUMEKO_SOURCE_DIR "/Data/sample_marker.pattern", cells).ok());
    }
    std::unique_ptr<MarkerFollow> follower(const unsigned char* picture = nullptr) const {
        std::unique_ptr<MarkerFollow> follow = MarkerFollow::create(
            camera, picture != nullptr ? picture : cells, 80.0, TransferCurve::Srgb);
        EXPECT_NE(follow, nullptr);
        return follow;
    }
    CameraParam camera;
    unsigned char cells[PATTERN_VALUES];
};

// The angle between the rotations of two poses, degrees.
double degreesBetween(const Pose& a, const Pose& b) {
    return arPoseTurnBetween(a, b) * 180.0 / M_PI;
}

// What a follow takes and refuses: a drawing that matches as a found marker's does
// (not a quarter turn off, nor on a blank frame), squares nothing vouches for, holds
// the motion says are stale.
TEST(FollowRefusal, OnlyADrawingThatMatchesTheFrameIsTaken) {
    TempDir dir;
    writeCamera(dir);
    mustRun(dir.path(),
            renderCommand("Data/camera_para.dat",
                          {"--path", "still", "--position", "60,-250,330", "--roll", "10",
                           "--noise", "2", "--output", "still.png"}));
    const std::vector<TruthRow> truth = readTruthTable(dir.file("still.csv"));
    std::vector<unsigned char> pixels = framePixels(dir.file("still.png")), blank(pixels),
                               noisy(pixels);
    for (size_t i = 0; i < pixels.size() / 4; i++) {
        for (int c = 0; c < 3; c++) {
            blank[4 * i + c] = static_cast<unsigned char>(190 + (i * 7919 + c * 104729) % 9);
            const int noise = static_cast<int>(((4 * i + c) * 2654435761u) >> 7) % 29 - 14;
            noisy[4 * i + c] = static_cast<unsigned char>(std::clamp(pixels[4 * i + c] + noise, 0, 255));
        }
    }
    const FollowInputs inputs(dir);
    const Pose truePose = poseOf(truth[0]);
    Pose quarter = truePose;
    for (int r = 0; r < 3; r++) {
        // A quarter turn about the marker's z axis: x -> y, y -> -x.
        quarter.m[r][0] = truePose.m[r][1];
        quarter.m[r][1] = -truePose.m[r][0];
    }
    const auto tilted = [&](double degrees) { return turned(truePose, 1, degrees); };
    // Predicted from the frames before at `first` and `second`; turned back 12
    // degrees, a second start takes only a fit that matches closely (not in noise).
    const struct {
        const char* name;
        Pose first, second;
        const std::vector<unsigned char>& frame;
        bool taken;
        double angleMax = 0.2;
    } cases[] = {{"true pose", truePose, truePose, pixels, true},
                 {"a quarter turn off", quarter, quarter, pixels, false},
                 {"no marker in the frame", truePose, truePose, blank, false},
                 {"turned back", tilted(0), tilted(6), pixels, true, 2.5},
                 {"turned back, in noise", tilted(0), tilted(6), noisy, false}};
    for (const auto& c : cases) {
        std::unique_ptr<MarkerFollow> follow = inputs.follower();
        follow->found(0, c.first);
        follow->found(1, c.second);
        const FollowFit fit =
            follow->follow(2, FrameImage{const_cast<unsigned char*>(c.frame.data()), 640, 480});
        std::printf("[follow refusal] %s: %s, residual %.3f, correlation %.3f, picture %.3f\n",
                    c.name, fit.ok ? "taken" : "refused", fit.outcome.residual,
                    fit.outcome.correlation, fit.outcome.pictureMatch);
        EXPECT_EQ(fit.ok, c.taken) << c.name;
        if (fit.ok) {
            EXPECT_LE(degreesBetween(fit.pose, truePose), c.angleMax) << c.name;
        }
    }
    // A frame lost before two still frames is followed back into once both are in.
    for (const auto* lost : {&pixels, &blank}) {
        std::unique_ptr<MarkerFollow> follow = inputs.follower();
        BackFollow back[FOLLOW_BACK_FRAMES];
        follow->lost(0, FrameImage{const_cast<unsigned char*>(lost->data()), 640, 480});
        follow->found(1, truePose);
        EXPECT_EQ(follow->followBack(1, back), 0);
        follow->found(2, truePose);
        const int taken = follow->followBack(2, back);
        EXPECT_EQ(taken, lost == &pixels ? 1 : 0);
        EXPECT_TRUE(taken == 0 || back[0].frame == 0);
    }
    // A smeared square that would not align is refused far from the prediction
    // (not when its ramps are alike, nor against a prediction carried far).
    const struct {
        double first, second;  // the frames before, 0 and 1
        long frame;
        double square;
        SideRamps ramps;
        bool refused;
    } squares[] = {{0, 0, 2, 4, {10, 7}, false},  {0, 0, 2, 6, {10, 7}, true},
                   {0, 0, 2, 6, {10, 8}, false},  {0, 0, 2, 6, {3, 2}, false},
                   {0, 12, 2, 0, {10, 7}, true},  {16, 8, 4, 0, {10, 7}, true},
                   {24, 12, 4, 0, {10, 7}, false}};
    for (const auto& q : squares) {
        std::unique_ptr<MarkerFollow> follow = inputs.follower();
        follow->found(0, tilted(q.first));
        follow->found(1, tilted(q.second));
        const FollowFit fit =
            follow->refine(q.frame, FrameImage{const_cast<unsigned char*>(blank.data()), 640, 480},
                           tilted(q.square), q.ramps);
        EXPECT_FALSE(fit.ok) << q.square;
        EXPECT_EQ(fit.refused, q.refused)
            << "frame " << q.frame << ", " << q.square << " deg, ramps " << q.ramps.widest;
    }
    // A square right after a frame with a pose, far from the prediction while its
    // mirror lies near it, took the wrong one of its two poses (not one facing the
    // camera, nearly its own mirror).
    Pose facing{};
    const double a = 12.0 * M_PI / 180.0;
    facing.m[0][0] = 1.0;
    facing.m[1][1] = facing.m[2][2] = -std::cos(a);
    facing.m[1][2] = std::sin(a);
    facing.m[2][1] = -std::sin(a);
    facing.m[2][3] = 400.0;
    const struct {
        Pose before, square;
        long frame;
        bool wrong;
    } found[] = {{truePose, mirroredPose(truePose), 2, true},
                 {truePose, mirroredPose(truePose), 3, false},
                 {truePose, mirroredPose(tilted(15)), 2, true},
                 {truePose, mirroredPose(tilted(25)), 2, false},
                 {truePose, quarter, 2, false},
                 {facing, mirroredPose(facing), 2, false}};
    for (const auto& f : found) {
        std::unique_ptr<MarkerFollow> follow = inputs.follower();
        follow->found(0, f.before);
        follow->found(1, f.before);
        EXPECT_EQ(follow->wrongPoseOfTwo(f.frame, f.square), f.wrong)
            << "frame " << f.frame << ", " << degreesBetween(f.square, f.before)
            << " deg, mirror " << degreesBetween(mirroredPose(f.square), f.before);
    }
    // A square detection doubted on a sharp frame is not taken: only a smear vouches.
    {
        std::unique_ptr<MarkerFollow> follow = inputs.follower();
        const FollowFit doubted =
            follow->alignDoubted(0, FrameImage{pixels.data(), 640, 480}, truePose, DOUBTED_STREAK);
        EXPECT_FALSE(doubted.ok) << "streak " << doubted.outcome.streak;
    }
    // A hold after a lone smeared square is dropped once its ramps say the marker
    // moved further than FOLLOW_HELD_SHIFT; after a softly smeared one it is kept.
    for (const auto& [ramps, moved] : {std::pair{SideRamps{4.5, 3}, true}, {SideRamps{3.5, 2}, false}}) {
        std::unique_ptr<MarkerFollow> follow = inputs.follower();
        const FrameImage frame{blank.data(), 640, 480};
        EXPECT_FALSE(follow->refine(0, frame, truePose, ramps).ok);
        EXPECT_EQ(follow->movedFrom(1, truePose), moved) << ramps.widest;
    }
    // A lone square that would not align is refused when its corners miss the
    // marker's shape (by 2 pixels smeared, 1 sharp); a lone square whose untaken drawing
    // matches closely more than 10 degrees from it and from its mirror is refused.
    const auto tiltedInPlace = [&](double degrees) {
        Pose p = tilted(degrees);
        for (int r = 0; r < 3; r++)
            p.m[r][3] = truePose.m[r][3];
        return p;
    };
    const struct {
        const std::vector<unsigned char>& frame;
        double tilt;  // about the marker's middle; NAN: its mirror
        SideRamps ramps;
        double cornerError;
        bool refused;
    } lone[] = {{blank, 0, {10, 7}, 2.1, true},   {blank, 0, {10, 9}, 2.1, true},
                {blank, 0, {10, 7}, 1.9, false},  {blank, 0, {3.5, 2}, 1.1, true},
                {pixels, 12, {2, 1.6}, 0.0, true}, {pixels, 8, {2, 1.6}, 0.0, false},
                {pixels, NAN, {2, 1.6}, 0.0, false}, {blank, 0, {2, 1.6}, 1.1, true},
                {blank, 0, {2, 1.6}, 0.9, false}};
    for (const auto& q : lone) {
        std::unique_ptr<MarkerFollow> follow = inputs.follower();
        const FollowFit fit =
            follow->refine(0, FrameImage{const_cast<unsigned char*>(q.frame.data()), 640, 480},
                           std::isnan(q.tilt) ? mirroredPose(truePose) : tiltedInPlace(q.tilt),
                           q.ramps, q.cornerError);
        std::printf("[follow refusal] lone square %.0f deg off: fit %.2f deg off, correlation "
                    "%.3f, picture %.3f\n",
                    q.tilt, degreesBetween(fit.outcome.pose.middle, truePose),
                    fit.outcome.correlation, fit.outcome.pictureMatch);
        EXPECT_FALSE(fit.ok);
        EXPECT_EQ(fit.refused, q.refused)
            << q.tilt << " deg, " << q.ramps.widest << " px, corners " << q.cornerError;
    }
    // A hold is dropped once the frames before say the marker turns 5
    // degrees a frame, or moves a corner 8 pixels a frame (`turn` degrees
    // and `shift` mm a frame), or once a frame after the hold (`frame`) says
    // it went so meanwhile; not a frame too far on to say.
    const struct {
        long frame;
        double turn, shift;
        bool lagged;
    } holds[] = {{2, 6, 0, true},    {2, 4, 0, false},   {3, 6, 0, true}, {3, 4, 0, false},
                 {2, 0, 6.5, true}, {2, 0, 5.5, false}, {4, 10, 0, false}};
    for (const auto& h : holds) {
        const auto later = [&](double frames) {
            Pose p = tiltedInPlace(frames * h.turn);
            p.m[0][3] += frames * h.shift;
            return p;
        };
        std::unique_ptr<MarkerFollow> follow = inputs.follower();
        follow->found(0, truePose);
        EXPECT_EQ(follow->heldLagged(0, truePose, h.frame, later(h.frame)), h.lagged)
            << "frame " << h.frame << ", " << h.turn << " deg, " << h.shift << " mm";
        follow->found(1, later(1));
        EXPECT_EQ(follow->movedFrom(2, later(1)), h.lagged || h.frame > 3) << h.turn << " deg";
    }
    // No frame is followed from two skewed squares in a row, each skewed its own way.
    for (const double firstCorners : {2.1, 1.9}) {
        std::unique_ptr<MarkerFollow> follow = inputs.follower();
        const FrameImage unaligned{blank.data(), 640, 480};
        follow->found(0, truePose);
        EXPECT_FALSE(follow->refine(1, unaligned, truePose, SideRamps{10, 7}, firstCorners).ok);
        EXPECT_FALSE(follow->refine(2, unaligned, truePose, SideRamps{10, 7}, 2.1).ok);
        EXPECT_EQ(follow->follow(3, FrameImage{pixels.data(), 640, 480}).ok, firstCorners < 2.0);
    }
}

// A smear after a single sharp frame: its streak is searched as with no frame before
// (from no motion the drawing cannot grow one).
TEST(FollowRefine, ASmearAfterOneSharpFrameIsAlignedFromItsRamps) {
    TempDir dir;
    writeCamera(dir);
    mustRun(dir.path(), renderCommand("Data/camera_para.dat",
                                      {"--frames", "3", "--via", "-60,-250,330,0,0,0", "--via",
                                       "120,-230,320,0,0,0", "--motion-blur", "0.5,24",
                                       "--noise", "2", "--output", "f_%02d.png"}));
    const std::vector<TruthRow> truth = readTruthTable(dir.file("truth.csv"));
    ASSERT_EQ(truth.size(), 3u);
    ASSERT_GT(truth[1].blurPx, 15.0);
    std::vector<unsigned char> pixels = framePixels(dir.file("f_01.png"));
    const FollowInputs inputs(dir);
    const Pose pose = poseOf(truth[1]);
    std::unique_ptr<MarkerFollow> follow = inputs.follower();
    follow->found(0, pose);
    const FollowFit fit =
        follow->refine(1, FrameImage{pixels.data(), 640, 480}, pose, SideRamps{8.0, 3.0});
    std::printf("[follow refine] %s, streak %.1f px (truth %.1f), %.3f deg\n",
                fit.ok ? "taken" : "refused", fit.outcome.streak, truth[1].blurPx,
                degreesBetween(fit.outcome.pose.middle, pose));
    EXPECT_TRUE(fit.ok);
    EXPECT_LE(degreesBetween(fit.outcome.pose.middle, pose), 0.4);
    // A square detection doubted is aligned from its pose; in noise it falls short of
    // a smeared marker's match and may be texture.
    for (const auto& [amp, taken] : {std::pair{0, true}, {14, false}}) {
        std::vector<unsigned char> noisy(pixels);
        for (size_t i = 0; i < noisy.size(); i++) {
            const int noise = static_cast<int>((i * 2654435761u) >> 7) % (2 * amp + 1) - amp;
            noisy[i] = static_cast<unsigned char>(std::clamp(pixels[i] + noise, 0, 255));
        }
        std::unique_ptr<MarkerFollow> doubting = inputs.follower();
        const FollowFit doubted =
            doubting->alignDoubted(0, FrameImage{noisy.data(), 640, 480}, pose, DOUBTED_STREAK);
        EXPECT_EQ(doubted.ok, taken) << amp << ": correlation " << doubted.outcome.correlation;
        if (doubted.ok) {
            EXPECT_LE(degreesBetween(doubted.pose, pose), 0.4);
        }
    }
}

// A marker held after a single frame, where nothing says how it moves: once
// it is found again, held rows the way since says lagged are lost, and
// those of a camera that barely moved stay held. The frame held is blank.
TEST(FollowHold, HoldsTheNextFrameSaysLaggedAreLost) {
    TempDir dir;
    writeCamera(dir);
    const FollowInputs inputs(dir);
    for (const auto& [to, lagged] : {std::pair{"60,-250,330", true}, {"-54,-250,330", false}}) {
        mustRun(dir.path(), renderCommand("Data/camera_para.dat",
                                          {"--frames", "3", "--via", "-60,-250,330,0,0,0", "--via",
                                           std::string(to) + ",0,0,0", "--noise", "2",
                                           "--output", "f_%02d.ppm"}));
        std::vector<unsigned char> frames[3] = {framePixels(dir.file("f_00.ppm")),
                                                std::vector<unsigned char>(640 * 480 * 4, 200),
                                                framePixels(dir.file("f_02.ppm"))};
        TrackerSettings settings;
        settings.detection.refineEdges = settings.pose.refine = settings.follow = true;
        std::unique_ptr<Tracker> tracker = Tracker::create(inputs.camera, 80.0, settings);
        ASSERT_TRUE(tracker->loadPattern(LUMEKO_SOURCE_DIR "/Data/sample_marker.pattern").ok());
        for (std::vector<unsigned char>& frame : frames)
            ASSERT_TRUE(tracker->trackFrame(FrameImage{frame.data(), 640, 480}).ok());
        const FrameReport& report = tracker->report();
        EXPECT_EQ(report.rows[2].status, FrameStatus::Marker) << to;
        EXPECT_EQ(report.rows[1].status, lagged ? FrameStatus::Lost : FrameStatus::Held) << to;
    }
}

// A marker smeared beyond detection is found cold, within a degree, and stays apart
// (nothing follows from it; following back from the next camera takes its frame).
// Not a picture alike a quarter turn round, nor one half blank; after COLD_TRIES
// fruitless searches none until a frame has a camera again.
TEST(FollowCold, ASmearedMarkerIsFoundColdAndStaysApart) {
    TempDir dir;
    writeCamera(dir, "320x240");
    const FollowInputs inputs(dir);
    const unsigned char* cells = inputs.cells;
    unsigned char ringCells[PATTERN_VALUES];
    std::string ring = "P3\n16 16\n255\n", halfBlank = ring;
    for (int cell = 0; cell < 256; cell++) {
        const int across = std::max(std::abs(2 * (cell / 16) - 15), std::abs(2 * (cell % 16) - 15));
        const int level = across >= 6 && across < 10 ? 0 : 255;
        ring += std::to_string(level) + " " + std::to_string(level) + " " + std::to_string(level) + "\n";
        std::fill(ringCells + 3 * cell, ringCells + 3 * cell + 3, level);
        for (int c = 2; c >= 0; c--)
            halfBlank += std::to_string(cell < 128 ? 255 : cells[3 * cell + c]) + (c > 0 ? " " : "\n");
    }
    writeFile(dir.file("ring.ppm"), ring);
    writeFile(dir.file("half_blank.ppm"), halfBlank);
    // The frames of a fast sway (of its frames 12 to 14, the marker is seen
    // in the last only) and of a pan never seen sharp.
    std::vector<std::vector<unsigned char>> frames[3];
    std::vector<TruthRow> truth;
    const char* const renders[3][2] = {
        {"sway", nullptr}, {"exit", "ring.ppm"}, {"sway", "half_blank.ppm"}};
    for (int k = 0; k < 3; k++) {
        std::vector<std::string> render{"--size", "320x240", "--path", renders[k][0], "--frames",
                                        "24", "--motion-blur", "0.5,24", "--noise", "2",
                                        "--output", "f_%04d.ppm"};
        if (renders[k][1] != nullptr)
            render.insert(render.end(), {"--picture", renders[k][1]});
        mustRun(dir.path(), renderCommand("Data/camera_para.dat", render));
        for (int i = 0; i < 24; i++) {
            char name[16];
            std::snprintf(name, sizeof name, "f_%04d.ppm", i);
            frames[k].push_back(framePixels(dir.file(name)));
        }
        if (k == 0)
            truth = readTruthTable(dir.file("truth.csv"));
    }
    std::vector<unsigned char> blank(frames[0][0].size(), 200);
    const auto image = [](std::vector<unsigned char>& pixels) {
        return FrameImage{pixels.data(), 320, 240};
    };
    const auto follower = [&](const unsigned char* picture) { return inputs.follower(picture); };

    std::vector<unsigned char>& smeared = frames[0][12];
    std::unique_ptr<MarkerFollow> follow = follower(cells);
    const FollowFit cold = follow->followCold(0, image(smeared));
    ASSERT_TRUE(cold.ok);
    EXPECT_LE(degreesBetween(cold.pose, poseOf(truth[12])), 1.0);
    BackFollow back[FOLLOW_BACK_FRAMES];
    EXPECT_EQ(follow->followBackCold(0, back), 0) << "followed back with nothing kept";
    EXPECT_FALSE(follow->follow(1, image(smeared)).ok) << "followed from a cold find";

    TrackerSettings settings;
    settings.detection.refineEdges = settings.pose.refine = settings.follow = true;
    std::unique_ptr<Tracker> tracker = Tracker::create(inputs.camera, 80.0, settings);
    ASSERT_TRUE(tracker->loadPattern(LUMEKO_SOURCE_DIR "/Data/sample_marker.pattern").ok());
    for (int i = 12; i <= 14; i++)
        ASSERT_TRUE(tracker->trackFrame(image(frames[0][i])).ok());
    for (int i : {0, 1}) {
        const FrameRecord& record = tracker->report().rows[i];
        EXPECT_TRUE(record.status == FrameStatus::Followed && !record.cold) << "frame " << 12 + i;
    }

    EXPECT_FALSE(follower(ringCells)->followCold(0, image(frames[1][0])).ok) << "a turn taken";
    EXPECT_FALSE(follower(cells)->followCold(0, image(frames[2][18])).ok) << "half the picture";

    follow = follower(cells);
    long frame = 0;
    for (int tries = 0; tries < COLD_TRIES; tries++, frame += 1L << tries)
        EXPECT_FALSE(follow->followCold(frame, image(blank)).ok) << "frame " << frame;
    EXPECT_FALSE(follow->followCold(frame, image(smeared)).ok) << "searched once too often";
    follow->followBack(frame + 1, back);
    EXPECT_TRUE(follow->followCold(frame + 2, image(smeared)).ok);
}

// A mirrored pose shows the square's corners alike: within a pixel far off, 10 pixels
// near; one facing along the line of sight is its own mirror.
TEST(FollowCold, TheMirroredPoseShowsTheSquareAlike) {
    const double a = 40.0 * M_PI / 180.0;
    const double tilted[3][3] = {{1, 0, 0}, {0, -std::cos(a), std::sin(a)}, {0, -std::sin(a), -std::cos(a)}};
    const double facing[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    const struct {
        const double (*R)[3];
        double t[3], cornersMax, apartMin, apartMax;
    } cases[] = {{tilted, {150, -80, 1500}, 1.0, 74, 75.5},
                 {tilted, {0, 0, 400}, 12.0, 79.9, 80.1},
                 {facing, {0, 0, 400}, 1e-9, 0, 1e-6}};
    for (const auto& c : cases) {
        Pose pose;
        for (int r = 0; r < 3; r++) {
            for (int k = 0; k < 3; k++)
                pose.m[r][k] = c.R[r][k];
            pose.m[r][3] = c.t[r];
        }
        const Pose mirrored = mirroredPose(pose);
        double worst = 0.0;
        for (const double x : {-40.0, 40.0}) {
            for (const double y : {-40.0, 40.0}) {
                double p[2][3];
                for (int r = 0; r < 3; r++) {
                    p[0][r] = pose.m[r][0] * x + pose.m[r][1] * y + pose.m[r][3];
                    p[1][r] = mirrored.m[r][0] * x + mirrored.m[r][1] * y + mirrored.m[r][3];
                }
                for (int k = 0; k < 2; k++)
                    worst = std::fmax(worst, 800.0 * std::fabs(p[0][k] / p[0][2] - p[1][k] / p[1][2]));
            }
        }
        const double apart = degreesBetween(pose, mirrored);
        std::printf("[mirror] at %.0f: corners %.3g px, %.2f deg apart\n", c.t[2], worst, apart);
        EXPECT_LE(worst, c.cornersMax) << c.t[2];
        EXPECT_GE(apart, c.apartMin) << c.t[2];
        EXPECT_LE(apart, c.apartMax) << c.t[2];
    }
}

}  // namespace

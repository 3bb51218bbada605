// lumeko-calibrate against truth: chessboard views rendered through known
// cameras (with and without lens distortion, principal point off centre),
// fitted in process and through the command line.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera/camera_param.h"
#include "camera/camera_settings.h"
#include "camera/distortion.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_support.h"
#include "tools/calibrate/board_views.h"
#include "tools/calibrate/camera_fit.h"
#include "tools/render/pose_truth.h"
#include "tools/render/scene_render.h"

namespace {

using namespace lumeko_test;

constexpr int WIDTH = 1280, HEIGHT = 720;
const BoardGeometry BOARD{9, 6, 30.0};

// A board view: where its centre lands (fractions of the frame), how far it
// is, its tilts about the camera's x and y axes and its turn in the picture (degrees).
struct ViewPlan {
    double u, v, depth, tiltX, tiltY, roll;
};

// Fifteen views: the board in every part of the frame, near and far, tilted
// every way, as a user would film it.
const ViewPlan PLANS[15] = {
    {0.25, 0.27, 650, 25, -20, 5},    {0.50, 0.25, 700, 30, 10, -10},
    {0.76, 0.27, 650, 20, 25, 8},     {0.24, 0.50, 675, -10, -35, 3},
    {0.50, 0.50, 575, 0, 0, 0},       {0.76, 0.50, 675, 5, 35, -6},
    {0.25, 0.73, 650, -25, -20, -4},  {0.50, 0.75, 700, -30, -5, 12},
    {0.76, 0.73, 650, -20, 25, 2},    {0.50, 0.50, 475, 40, 0, 30},
    {0.50, 0.50, 475, 0, 40, -30},    {0.42, 0.45, 812, -35, 30, 45},
    {0.60, 0.55, 525, 30, -30, -45},  {0.35, 0.60, 750, 15, 15, 90},
    {0.65, 0.40, 600, -20, -25, 170},
};

CameraPose poseOf(const CameraParam& camera, const ViewPlan& plan) {
    // Board facing the camera (board y up = camera -y, board z = camera -z),
    // then tilted and turned: R = Rz Rx Ry diag(1, -1, -1).
    const double deg = M_PI / 180.0;
    const Rotation r = axisRotation(2, plan.roll * deg) * axisRotation(0, plan.tiltX * deg) *
                       axisRotation(1, plan.tiltY * deg);
    // The board centre on the ray through the planned (ideal) pixel.
    CameraPose pose;
    const double ray[3] = {(plan.u * camera.xsize - camera.mat[0][2]) / camera.mat[0][0],
                           (plan.v * camera.ysize - camera.mat[1][2]) / camera.mat[1][1], 1.0};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            pose.m[i][j] = r[i][j] * (j == 0 ? 1.0 : -1.0);
        pose.m[i][3] = plan.depth * ray[i];
    }
    return pose;
}

// A grey view, blurred 0.6 px with noise of 2 levels by OpenCV (quicker under the sanitizers).
cv::Mat renderView(const CameraParam& camera, const ViewPlan& plan, unsigned seed) {
    RgbImage frame;
    renderChessboard({BOARD.columns, BOARD.rows, BOARD.square, BOARD.square}, camera,
                     poseOf(camera, plan), 4, frame);
    cv::Mat grey(frame.height, frame.width, CV_32FC1), noise(grey.size(), CV_32FC1), out;
    for (int i = 0; i < frame.width * frame.height; ++i)
        grey.at<float>(i) = frame.rgb[i * 3];
    cv::GaussianBlur(grey, grey, cv::Size(0, 0), 0.6);
    cv::RNG(seed).fill(noise, cv::RNG::NORMAL, 0.0, 2.0);
    cv::Mat(grey + noise).convertTo(out, CV_8UC1);
    return out;
}

cv::Mat blank(int width, int height) {
    return cv::Mat(height, width, CV_8UC1, cv::Scalar(128));
}

CameraParam camera(double fx, double fy, double cx, double cy, double f) {
    CameraParam param;
    EXPECT_TRUE(makeCameraParam({WIDTH, HEIGHT, fx, fy, cx, cy, f, 1.0}, param).ok());
    return param;
}

// Strong barrel distortion (frame corners move 39 px), principal point off centre.
const CameraParam& distortedTruth() {
    static const CameraParam truth = camera(1000.0, 1004.0, 652.5, 351.0, 8.0);
    return truth;
}
const CameraParam& pinholeTruth() {
    static const CameraParam truth = camera(1000.0, 1000.0, 640.0, 360.0, 0.0);
    return truth;
}
// The same cameras at 640 x 360, for the quicker runs of the command line.
const CameraParam& half(const CameraParam& truth) {
    static std::map<const CameraParam*, CameraParam> halves;
    auto [entry, added] = halves.try_emplace(&truth);
    if (added)
        arResizeCameraParam(truth, WIDTH / 2, HEIGHT / 2, entry->second);
    return entry->second;
}

// The views of a camera, each rendered once when first asked for.
const cv::Mat& frame(const CameraParam& truth, int view) {
    static std::map<std::pair<const CameraParam*, int>, cv::Mat> cache;
    auto [entry, added] = cache.try_emplace({&truth, view});
    if (added)
        entry->second = renderView(truth, PLANS[view], 100 + view);
    return entry->second;
}

// The corners found in all fifteen views of a camera.
std::vector<std::vector<BoardCorner>> cornersOfAllViews(const CameraParam& truth) {
    std::vector<std::vector<BoardCorner>> views(15);
    for (int i = 0; i < 15; ++i) {
        double edgeWidth = 0.0;
        EXPECT_TRUE(findBoardCorners(frame(truth, i), BOARD, views[i], edgeWidth)) << "view " << i;
        EXPECT_LT(edgeWidth, 3.0) << "view " << i;
    }
    return views;
}

// Largest distance over the frame between the ideal points the two distortion models give.
double largestMappingDifference(const CameraParam& a, const CameraParam& b) {
    double largest = 0.0;
    for (int y = 0; y <= HEIGHT; y += 20) {
        for (int x = 0; x <= WIDTH; x += 20) {
            double ax = 0, ay = 0, bx = 0, by = 0;
            arObservedToIdeal(a.distFactor, x, y, &ax, &ay);
            arObservedToIdeal(b.distFactor, x, y, &bx, &by);
            largest = std::max(largest, std::hypot(ax - bx, ay - by));
        }
    }
    return largest;
}

void expectRecovers(const CameraParam& truth, const FitResult& fit) {
    const CameraParam& got = fit.camera;
    EXPECT_NEAR(got.mat[0][0] / truth.mat[0][0], 1.0, 0.003);
    EXPECT_NEAR(got.mat[1][1] / truth.mat[1][1], 1.0, 0.003);
    EXPECT_NEAR(got.mat[0][2], truth.mat[0][2], 2.0);
    EXPECT_NEAR(got.mat[1][2], truth.mat[1][2], 2.0);
    EXPECT_LT(largestMappingDifference(got, truth), 0.2);
    EXPECT_LT(fit.rms, 0.3);
}

TEST(CalibrateFit, RecoversTheCameraWithOrWithoutDistortion) {
    std::string error;
    // No distortion where there is none: no point of the frame moves by a tenth of a pixel.
    FitResult fit;
    ASSERT_EQ(fitCamera(BOARD, cornersOfAllViews(pinholeTruth()), WIDTH, HEIGHT, {}, fit, error), 0)
        << error;
    expectRecovers(pinholeTruth(), fit);
    EXPECT_LT(largestMappingDifference(fit.camera, pinholeTruth()), 0.1);

    const auto corners = cornersOfAllViews(distortedTruth());
    ASSERT_EQ(fitCamera(BOARD, corners, WIDTH, HEIGHT, {}, fit, error), 0) << error;
    expectRecovers(distortedTruth(), fit);
    EXPECT_EQ(fit.camera.distFactor[0], fit.camera.mat[0][2]);
    EXPECT_EQ(fit.camera.distFactor[3], 1.0);
    // A pinhole camera cannot explain these corners.
    FitSettings pinhole;
    pinhole.fitDistortion = false;
    FitResult straight;
    ASSERT_EQ(fitCamera(BOARD, corners, WIDTH, HEIGHT, pinhole, straight, error), 0);
    EXPECT_GT(straight.rms, 5 * fit.rms);
    // A free distortion centre, less well determined, stays near the truth.
    FitSettings free;
    free.fitCentre = true;
    ASSERT_EQ(fitCamera(BOARD, corners, WIDTH, HEIGHT, free, fit, error), 0) << error;
    EXPECT_NEAR(fit.camera.mat[0][0] / distortedTruth().mat[0][0], 1.0, 0.003);
    EXPECT_NEAR(fit.camera.distFactor[0], distortedTruth().distFactor[0], 5.0);
    EXPECT_NEAR(fit.camera.distFactor[1], distortedTruth().distFactor[1], 5.0);
    EXPECT_LT(largestMappingDifference(fit.camera, distortedTruth()), 0.5);
}

// Runs lumeko-calibrate in `dir` on views of a 9 x 6 board of 30-unit squares.
ProcessResult calibrate(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {std::string(LUMEKO_TOOLS_DIR) + "/lumeko-calibrate", "--board",
                               "9x6", "--square", "30"});
    return runProcess(dir.path(), args);
}

void writeView(const TempDir& dir, const std::string& name, const cv::Mat& frame) {
    ASSERT_TRUE(cv::imwrite(dir.file(name), frame)) << name;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(CalibrateTool, ReportsEveryViewAndWritesAFileLumekoLoadsAndResizes) {
    const CameraParam& truth = half(distortedTruth());
    TempDir dir;
    std::vector<std::string> inputs;
    for (int i = 0; i < 6; ++i) {  // the board in the upper two thirds of the frame only
        inputs.push_back("v" + std::to_string(i) + (i == 1 ? ".jpg" : ".png"));
        writeView(dir, inputs.back(), frame(truth, i));
    }
    cv::Mat blurred;
    cv::GaussianBlur(frame(truth, 6), blurred, cv::Size(0, 0), 4.0);
    writeView(dir, "blurred.png", blurred);
    writeView(dir, "blank.png", blank(WIDTH / 2, HEIGHT / 2));
    writeView(dir, "again.png", frame(truth, 0));
    inputs.insert(inputs.end(), {"blurred.png", "blank.png", "again.png"});

    std::vector<std::string> args = {"--output", "cam.dat", "--size", "1280x720"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const auto run = calibrate(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* line :
         {"view 1 v0.png: used, RMS 0.", "view 7 blurred.png: rejected, blurred: edges",
          "view 8 blank.png: rejected, no chessboard of 9 x 6 inner corners found",
          "view 9 again.png: rejected, repeats v0.png", "used 6 of 9 views of 640 x 360 pixels"})
        EXPECT_TRUE(contains(run.out, line)) << run.out;
    EXPECT_TRUE(contains(run.err, "warning: only 6 usable views")) << run.err;
    EXPECT_TRUE(contains(run.err,
                         "warning: no view shows the board in the frame's bottom left, "
                         "bottom right corner"))
        << run.err;
    EXPECT_FALSE(contains(run.err, "RMS reprojection error")) << run.err;

    // Written for 1280 x 720: that size's camera, which Lumeko halves to the views' one.
    CameraParam full, small;
    ASSERT_TRUE(arLoadCameraParam(dir.file("cam.dat").c_str(), 1, &full).ok());
    EXPECT_EQ(std::pair(full.xsize, full.ysize), std::pair(WIDTH, HEIGHT));
    EXPECT_EQ(std::pair(full.distFactor[0], full.distFactor[1]),
              std::pair(full.mat[0][2], full.mat[1][2]));
    EXPECT_EQ(full.distFactor[3], 1.0);
    const CameraParam& big = distortedTruth();
    EXPECT_NEAR(full.mat[0][0] / big.mat[0][0], 1.0, 0.01);
    EXPECT_NEAR(full.mat[1][1] / big.mat[1][1], 1.0, 0.01);
    EXPECT_NEAR(full.mat[0][2], big.mat[0][2], 4.0);
    EXPECT_NEAR(full.mat[1][2], big.mat[1][2], 4.0);
    EXPECT_LT(largestMappingDifference(full, big), 1.0);
    arResizeCameraParam(full, WIDTH / 2, HEIGHT / 2, small);
    EXPECT_NEAR(small.distFactor[2], truth.distFactor[2], 0.1 * truth.distFactor[2]);

    // --print-only reports the same record for the views' size and writes nothing.
    writeFile(dir.file("huge.ppm"), "P6 46000 46000 255\n");
    writeFile(dir.file("cam.dat"), "old");
    args[0] = "--print-only";
    args.erase(args.begin() + 1, args.begin() + 4);
    const auto printed = calibrate(dir, args);
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_TRUE(contains(printed.out, "SIZE = 640, 360\n")) << printed.out;
    EXPECT_FALSE(contains(printed.out, "wrote")) << printed.out;
    EXPECT_EQ(readFile(dir.file("cam.dat")), "old");
}

TEST(CalibrateTool, TakesEveryNthMovieFrameAndSkipsStandingViews) {
    const CameraParam& truth = half(pinholeTruth());
    TempDir dir;
    // Each view held for two frames, then a frame without the board.
    std::vector<std::vector<unsigned char>> frames;
    for (int i : {0, 0, 2, 2, 6, 6, 8, 8, -1}) {
        cv::Mat bgr;
        cv::cvtColor(i < 0 ? blank(WIDTH / 2, HEIGHT / 2) : frame(truth, i), bgr,
                     cv::COLOR_GRAY2BGR);
        frames.emplace_back(bgr.datastart, bgr.dataend);
    }
    writeMovie(dir.file("board.avi"), {WIDTH / 2, HEIGHT / 2, 25, 1, MovieCodec::Mjpeg}, frames);
    // Every frame, then every other frame: the repeats are never looked at.
    const auto run = calibrate(dir, {"--print-only", "--every", "1", "board.avi"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* line :
         {"view 3 board.avi frame 2: used",
          "view 4 board.avi frame 3: rejected, repeats board.avi frame 2",
          "view 9 board.avi frame 8: rejected, no chessboard", "used 4 of 9 views"})
        EXPECT_TRUE(contains(run.out, line)) << run.out;
    const auto every2 = calibrate(dir, {"--print-only", "--every", "2", "board.avi"});
    ASSERT_EQ(every2.status, 0) << every2.err;
    EXPECT_TRUE(contains(every2.out, "view 2 board.avi frame 2: used")) << every2.out;
    EXPECT_TRUE(contains(every2.out, "used 4 of 5 views")) << every2.out;
}

TEST(CalibrateTool, RefusesBadInputAndKeepsTheOldFile) {
    const CameraParam& truth = half(pinholeTruth());
    TempDir dir;
    writeView(dir, "v0.png", frame(truth, 0));
    writeView(dir, "v1.png", frame(truth, 1));
    writeView(dir, "blank.png", blank(WIDTH / 2, HEIGHT / 2));
    writeView(dir, "small.png", blank(320, 240));
    writeFile(dir.file("huge.ppm"), "P6 46000 46000 255\n");
    writeFile(dir.file("cam.dat"), "old");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--output", "cam.dat", "blank.png"}, "no chessboard found in any view"},
        {{"--output", "cam.dat", "v0.png", "v1.png", "blank.png"},
         "too few views: 2 usable, at least 3 are needed"},
        {{"--output", "cam.dat", "v0.png", "small.png"},
         "inconsistent image sizes: small.png is 320 x 240, v0.png is 640 x 360"},
        {{"--output", "nowhere/cam.dat", "v0.png"}, "cannot write nowhere/cam.dat"},
        {{"--output", "cam.dat", "v0.png", "huge.ppm"},
         "cannot read huge.ppm: the picture is 46000 x 46000 pixels, more than 8192 on a side"},
    };
    for (const auto& c : cases) {
        const auto run = calibrate(dir, c.args);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_EQ(readFile(dir.file("cam.dat")), "old") << c.message;
    }

    // The printable board is found as a 9 x 6 board.
    ASSERT_EQ(calibrate(dir, {"--print-board", "board.png", "--square-pixels", "40"}).status, 0);
    const cv::Mat board = cv::imread(dir.file("board.png"), cv::IMREAD_GRAYSCALE);
    EXPECT_EQ(board.cols, 12 * 40);
    EXPECT_EQ(board.rows, 9 * 40);
    std::vector<BoardCorner> corners;
    double edgeWidth = 0.0;
    EXPECT_TRUE(findBoardCorners(board, BOARD, corners, edgeWidth));
}

// Runs one of the tools in `dir`.
ProcessResult tool(const TempDir& dir, const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), std::string(LUMEKO_TOOLS_DIR) + "/" + name);
    return runProcess(dir.path(), args);
}

const std::string SAMPLE = std::string(LUMEKO_SOURCE_DIR) + "/Data/sample_marker";

// A camera of 1280 x 720 with a 50 mm lens on a 36 mm wide sensor.
void writeLens(const TempDir& dir, const std::string& distortion) {
    mustRun(dir.path(), words(LUMEKO_TOOLS_DIR "/lumeko-camera write lens.dat --size 1280x720 "
                                               "--focal-mm 50 --sensor-width 36 --distortion " +
                              distortion));
}

ProcessResult calibrateMarker(const TempDir& dir, std::vector<std::string> inputs) {
    inputs.insert(inputs.begin(),
                  {"--marker", SAMPLE + ".pattern", "--width", "80", "--output", "cam.dat"});
    return tool(dir, "lumeko-calibrate", inputs);
}

// An orbit through the lens at `size` with `scene`: `views` used, the focal length within 1 %
// and the three sigmas reported, the distortion as `report` says.
void expectFocalLengthFromAnOrbit(const std::string& distortion, const std::string& size,
                                  const std::vector<std::string>& scene, int views,
                                  const char* report) {
    TempDir dir;
    writeLens(dir, distortion);
    std::vector<std::string> render = {
        "--camera", "lens.dat", "--size",  size, "--picture", SAMPLE + "_picture.ppm",
        "--frames", "36",       "--noise", "2",  "--output",  "orbit.avi"};
    render.insert(render.end(), scene.begin(), scene.end());
    ASSERT_EQ(tool(dir, "lumeko-render", render).status, 0);
    const auto run = calibrateMarker(dir, {"orbit.avi"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, report)) << run.out;
    EXPECT_TRUE(contains(run.out, "used " + std::to_string(views) + " of 36 views")) << run.out;
    double focal = 0.0, sigma = 0.0;
    const size_t at = run.out.find("focal length: one for both axes");
    ASSERT_EQ(std::sscanf(run.out.c_str() + at, "focal length: one for both axes, %lf px +- %lf",
                          &focal, &sigma),
              2)
        << run.out;
    const double truth = 50.0 / 36 * std::stoi(size);
    EXPECT_NEAR(focal / truth, 1.0, 0.01);
    EXPECT_LE(std::fabs(focal - truth), 3.0 * sigma) << focal << " +- " << sigma;
    CameraParam got;
    ASSERT_TRUE(arLoadCameraParam(dir.file("cam.dat").c_str(), 1, &got).ok());
    EXPECT_NEAR(got.mat[0][0], focal, 0.001);
    EXPECT_EQ(got.mat[1][1], got.mat[0][0]);
    // The lens's distortion factor (10, fitted as 11.9).
    CameraParam lens;
    ASSERT_TRUE(arLoadCameraParam(dir.file("lens.dat").c_str(), 1, &lens).ok());
    EXPECT_NEAR(got.distFactor[2], lens.distFactor[2], 3.5);
}

// Defocused (2.5 px) and lit unevenly (to 40 %): found as --best finds it, its sides where the
// blurred edge lies, so that no distortion is made up of sides pulled inward.
TEST(CalibrateMarker, FindsTheFocalLengthOfAPlainLensOutOfFocusInUnevenLight) {
    expectFocalLengthFromAnOrbit("0,1", "640x360", {"--blur", "2.5", "--gradient", "0.4,0"}, 35,
                                 "distortion: none (the views do not tell it from none)");
}

TEST(CalibrateMarker, FindsTheFocalLengthAndTheDistortionOfADistortedLens) {
    expectFocalLengthFromAnOrbit("10,1", "1280x720", {"--blur", "0.6"}, 35, "distortion: fitted");
}

TEST(CalibrateMarker, RefusesViewsTooFewOrTooAlike) {
    TempDir dir;
    writeLens(dir, "0,1");
    // Seen from above at three heights (square on), and from two directions.
    for (const char* still : {"0,0,500", "0,0,600", "0,0,700", "-300,-300,300", "200,-300,250"}) {
        mustRun(dir.path(),
                words(LUMEKO_TOOLS_DIR "/lumeko-render --camera lens.dat --size "
                                       "640x360 --path still --picture " +
                      SAMPLE + "_picture.ppm --position " + still + " --output " + still + ".jpg"));
    }
    writeFile(dir.file("cam.dat"), "old");
    const struct {
        std::vector<std::string> inputs;
        const char* message;
    } cases[] = {
        {{"0,0,500.jpg", "0,0,600.jpg", "0,0,700.jpg"}, "too alike to fix the focal length"},
        {{"-300,-300,300.jpg", "200,-300,250.jpg", "-300,-300,300.jpg"},
         "too few views: 2 usable, at least 3 are needed"},
    };
    for (const auto& c : cases) {
        const auto run = calibrateMarker(dir, c.inputs);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_EQ(readFile(dir.file("cam.dat")), "old") << c.message;
    }
}

}  // namespace

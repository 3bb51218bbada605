// Several markers on one set (floor, wall, a box's top), one clip for the suite: the layout
// learned and the cameras fitted against the truth, a given layout with a marker moved, refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include "layout/layout_file.h"
#include "layout/layout_links.h"
#include "tests/support/test_support.h"
#include "tests/support/truth_table.h"
#include "track/camera_motion_reader.h"

namespace {

using namespace lumeko_test;

// A picture of 5 x 5 random cells, one dark corner; `flips` inner cells turned over (a look-alike).
void writeMarkerPicture(const std::string& path, unsigned seed, int flips = 0) {
    std::mt19937 random(seed);
    std::string ppm = "P6\n40 40\n255\n";
    bool cells[5][5];
    for (auto& row : cells)
        for (bool& cell : row)
            cell = random() % 2;
    cells[0][0] = true, cells[0][4] = cells[4][0] = cells[4][4] = false;  // one dark corner
    for (int i = 0; i < flips; i++)
        cells[1 + i % 3][1 + (i + i / 3) % 3] ^= true;
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 40; x++)
            ppm.append(3, cells[y / 8][x / 8] ? '\0' : '\xff');
    writeFile(path, ppm);
}

const std::vector<std::string> WIDTHS = {"80", "60", "100", "50"};
// Never in the clip: marker 1 with four cells turned over, matched at 0.5 to 0.65 by marker 1's
// squares, below what names a set's marker (0.7).
const std::string ABSENT = "near1.pattern";
// The suite's clip: a box on the floor, the camera passing the four markers.
const std::string ORBIT =
    "--box -220,60,120,120,60 --via -450,-500,450,-150,50,30 "
    "--via 0,-550,500,50,100,60 --via 450,-450,450,220,120,60 ";

class MarkerSet : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        std::filesystem::create_directory(dir->file("Data"));
        mustRun(dir->path(), cameraCommand("Data/camera_para.dat", "640x480"));
        for (int k = 0; k < 5; k++) {
            const std::string name = k < 4 ? "m" + std::to_string(k) : "near1";
            writeMarkerPicture(dir->file(name + ".ppm"), k < 4 ? 7 + k : 8, k < 4 ? 0 : 4);
            mustRun(dir->path(), {LUMEKO_TOOLS_DIR "/lumeko-pattern", name + ".ppm", "--inner",
                                  "--pattern", name + ".pattern"});
        }
        writeFile(dir->file("set.txt"),
                  "m1.ppm 60 260 0 0 0 0 30\n"
                  "m2.ppm 100 120 300 130 90 0 0\n"
                  "m3.ppm 50 -220 60 60 0 0 -20\n");
        renderSet(ORBIT + "--frames 16 --output set.avi");
    }
    // The set filmed with lumeko-render `options` (its path, frames, output).
    static void renderSet(const std::string& options) {
        mustRun(dir->path(), words(footageRenderer() +
                                   " --camera Data/camera_para.dat "
                                   "--picture m0.ppm --marker-width 80 --set set.txt --noise 2 " +
                                   options));
    }
    static void TearDownTestSuite() { delete dir; }
    // The true layout with marker 3 moved 40 units along x, as moved.csv.
    static void writeMovedLayout();

    // Lumeko with `options` and the set's three further markers on `footage`.
    static ProcessResult track(std::vector<std::string> options,
                               const std::string& footage = "set.avi") {
        std::vector<std::string> markers = {LUMEKO_BINARY};
        for (int k = 1; k < 4; k++)
            markers.insert(markers.end(),
                           {"--marker", "m" + std::to_string(k) + ".pattern," + WIDTHS[k]});
        options.insert(options.begin(), markers.begin(), markers.end());
        options.insert(options.end(), {"m0.pattern", "80", "0", "M", footage});
        return runProcess(dir->path(), options);
    }
    static MarkerLayout layoutOf(const std::string& file) {
        MarkerLayout layout;
        EXPECT_TRUE(readLayout(dir->file(file), {80, 60, 100, 50}, layout).ok()) << file;
        return layout;
    }
    // The track's cameras against the truth, in the frames that have one.
    struct Cameras {
        double turn, offset, worst;  // the median turn (degrees) and offset (share), the worst turn
        int found;
    };
    static Cameras cameras(const std::string& truthFile = "set.csv") {
        const std::vector<TruthRow> truth = readTruthTable(dir->file(truthFile));
        CameraMotion motion;
        EXPECT_TRUE(parseCameraMotion(readFile(dir->file("Lumeko.cm2")), motion).ok());
        std::vector<double> turns, offsets;
        for (size_t i = 0; i < truth.size() && i < motion.rows.size(); i++)
            if (motion.rows[i].found == 1) {
                turns.push_back(orientationError(truth[i].keys, keysOf(motion.rows[i])));
                offsets.push_back(positionError(truth[i].keys, keysOf(motion.rows[i])));
            }
        std::sort(turns.begin(), turns.end());
        std::sort(offsets.begin(), offsets.end());
        const size_t half = turns.size() / 2;
        return {turns.empty() ? NAN : turns[half], offsets.empty() ? NAN : offsets[half],
                turns.empty() ? NAN : turns.back(), static_cast<int>(turns.size())};
    }
    static TempDir* dir;
};

TempDir* MarkerSet::dir = nullptr;

TEST_F(MarkerSet, LearnsTheLayoutAndFitsEachCameraToEveryMarkerInView) {
    const ProcessResult run =
        track({"--refine", "--no-smoothing", "--layout-out", "learned.csv", "--report", "r.csv"});
    ASSERT_EQ(run.status, 0) << run.err;
    const MarkerLayout truth = layoutOf("set.layout.csv"), learned = layoutOf("learned.csv");
    for (size_t m = 1; m < 4; m++) {
        const Pose &t = truth.markers[m].toWorld, &l = learned.markers[m].toWorld;
        const double turn = turnBetweenDegrees(t, l),
                     offset = std::hypot(t.m[0][3] - l.m[0][3], t.m[1][3] - l.m[1][3],
                                         t.m[2][3] - l.m[2][3]);
        std::printf("[set] marker %zu: %.4f degrees, %.3f units off\n", m, turn, offset);
        EXPECT_LT(turn, 0.1) << m;
        EXPECT_LT(offset, 0.35) << m;  // of a set about 490 units across
    }
    const Cameras c = cameras();
    std::printf("[set] cameras: %d, median %.4f degrees (worst %.3f), %.5f of the distance\n",
                c.found, c.turn, c.worst, c.offset);
    EXPECT_EQ(c.found, 16);
    EXPECT_LT(c.turn, 0.06);
    EXPECT_LT(c.offset, 0.0005);  // 0.0006 with sides read at 16 points
    EXPECT_NE(readFile(dir->file("r.csv")).find(",0 1 2 3,\n"), std::string::npos);
}

void MarkerSet::writeMovedLayout() {
    std::string layout = readFile(dir->file("set.layout.csv"));
    const size_t x = layout.find(",-220,", layout.find("\n3,"));
    ASSERT_NE(x, std::string::npos);
    writeFile(dir->file("moved.csv"), layout.replace(x, 6, ",-180,"));
}

TEST_F(MarkerSet, AGivenLayoutTracksInOnePassAndDropsAMarkerThatMoved) {
    writeMovedLayout();
    const ProcessResult run = track(
        {"--refine", "--no-smoothing", "--layout", "moved.csv", "--report", "moved_report.csv"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("layout:"), std::string::npos);  // no first pass
    // Each line ends with the markers used and dropped: 3 is always dropped, never used.
    const std::string report = readFile(dir->file("moved_report.csv"));
    EXPECT_NE(report.find(",3\n"), std::string::npos) << report;
    EXPECT_EQ(report.find(" 3,"), std::string::npos) << report;
    const Cameras c = cameras();
    EXPECT_EQ(c.found, 16);
    EXPECT_LT(c.turn, 0.06);
}

// A pan leaving marker 1 behind beside 0: the history's stale corners of 1 must not pull the
// camera fitted to 0.
TEST_F(MarkerSet, AMarkerThatLeftThePictureIsNotHeldBesideOnesSeen) {
    renderSet("--via 0,-450,450,130,0,0 --via -250,-450,450,-250,0,0 --frames 8 --output pan.avi");
    // Then marker 3 beside 0 alone: moved, 3 disagrees, and the predicted camera keeps 0.
    writeMovedLayout();
    for (const std::string layout : {"set.layout.csv", "moved.csv"}) {
        const ProcessResult run =
            track({"--refine", "--no-smoothing", "--layout", layout, "--report", "pan.report"},
                  "pan.avi");
        ASSERT_EQ(run.status, 0) << run.err;
        const Cameras c = cameras("pan.csv");
        EXPECT_EQ(c.found, 8) << layout;
        EXPECT_LT(c.worst, 0.3) << layout;
    }
    EXPECT_NE(readFile(dir->file("pan.report")).find(",0,3\n"), std::string::npos);
}

// The set's path smeared over the whole shutter (10 to 50 pixels): each marker aligned on the
// frame's light where smeared, and followed where lost.
TEST_F(MarkerSet, AlignsAndFollowsSmearedMarkers) {
    renderSet(ORBIT + "--frames 10 --motion-blur 1.0,24 --output smear.avi");
    const ProcessResult run = track(
        {"--best", "--no-smoothing", "--layout", "set.layout.csv", "--report", "smear.report"},
        "smear.avi");
    ASSERT_EQ(run.status, 0) << run.err;
    const Cameras c = cameras("smear.csv");
    std::printf("[set] smeared: %d cameras, median %.4f degrees (worst %.3f)\n", c.found, c.turn,
                c.worst);
    EXPECT_EQ(c.found, 10);
    EXPECT_LT(c.turn, 0.6);
    EXPECT_LT(c.worst, 1.5);  // the first frame, with nothing before it
    // A followed frame names its followed markers, not the two smeared about their width.
    const std::string report = readFile(dir->file("smear.report"));
    EXPECT_NE(report.find(",8,0 2,"), std::string::npos) << report;
}

TEST_F(MarkerSet, RefusesWhatCannotBeTrackedAndKeepsTheEarlierTrack) {
    writeFile(dir->file("Lumeko.cm2"), "earlier");
    writeFile(dir->file("garbage.csv"), "not a layout\n");
    std::string wide = readFile(dir->file("set.layout.csv"));
    writeFile(dir->file("wide.csv"),
              wide.replace(wide.find("\n1,m1.ppm,60,"), 13, "\n1,m1.ppm,61,"));
    // Lumeko's options and positionals, the input always set.avi
    const std::pair<std::string, std::string> cases[] = {
        {"--layout-out l.csv m0.pattern 80 0 M", "--layout-out is for several markers"},
        {"--marker " + ABSENT + ",40 m0.pattern 80 0 M",
         "no marker shares a frame with the first <m0.pattern> or with one linked to it: " +
             ABSENT},
        {"--marker absent.pattern,40 m0.pattern 80 0 M", "can not load pattern <absent.pattern>"},
        {"--marker m1.pattern,60 --layout-out m1.pattern m0.pattern 80 0 M",
         "same file as the input m1.pattern"},
        {"--marker m1.pattern,60 --layout-out Lumeko.cm2 m0.pattern 80 0 M",
         "choose another name for the layout"},
        {"--marker m1.pattern,60 --layout garbage.csv m0.pattern 80 0 M",
         "garbage.csv line 1: not a layout line"},
        {"--marker m1.pattern,60 --layout wide.csv m0.pattern 80 0 M",
         "wide.csv line 3: its marker or width is not one the command line gives"},
    };
    for (const auto& [args, says] : cases) {
        const ProcessResult run =
            runProcess(dir->path(), words(LUMEKO_BINARY " " + args + " set.avi"));
        EXPECT_EQ(run.status, 1) << says;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        EXPECT_EQ(readFile(dir->file("Lumeko.cm2")), "earlier") << says;
    }
    // A marker never in the footage is named and left out; the others are tracked.
    const ProcessResult run = track({"--marker", ABSENT + ",40"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("left out: " + ABSENT), std::string::npos) << run.err;
}

}  // namespace

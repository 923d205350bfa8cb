// The timeline picture of real runs: a bar per step on the time axis with its waits inside
// it, the close-up panels of the short steps, the failing step marked, and a picture that a
// rasteriser (rsvg-convert) renders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/view_run.h"
#include "timeline.h"
#include "support/files.h"

namespace {

using testing_support::Slurp;
using testing_support::HaveTool;

using testing_support::RunBringup;
using testing_support::ViewRun;
using view::StepId;

// The SVG is kept in memory as one string, which Shapes and Texts then search with regular
// expressions; only the rendering test puts it in a file.
std::string Picture(const ViewRun& v, const std::string& caption = "") {
  std::ostringstream out;
  view::WriteTimeline(out, v.run, caption);
  return out.str();
}

// A shape of the picture: its element name, attributes and the text of its <title>.
struct Shape {
  std::string element;
  // Values are the raw text between the quotes, with entities such as &amp; left undecoded.
  std::map<std::string, std::string> attr;
  // Empty when the shape has no title directly after its opening tag.
  std::string title;
  // Throws when the attribute is missing or does not start with a number, so a malformed shape
  // fails the test instead of reading as 0.
  double Num(const std::string& name) const { return std::stod(attr.at(name)); }
  // Both sides are padded with spaces so that only a whole class name matches: in "step silent",
  // "silent" is found but "sil" is not.
  bool Has(const std::string& cls) const {
    const auto it = attr.find("class");
    return it != attr.end() && (" " + it->second + " ").find(" " + cls + " ") != std::string::npos;
  }
};

// Shapes come back in document order, which the tests rely on when they compare bars and waits by
// index.
std::vector<Shape> Shapes(const std::string& svg) {
  std::vector<Shape> out;
  // Groups are the element name, its attributes, the optional slash and the title. The back
  // reference makes the closing tag match the opening one. The title part is optional, so a shape
  // without one still matches and group 4 is empty.
  static const std::regex element(R"re(<(rect|polygon)\s([^>]*?)(/?)>(?:<title>([^<]*)</title></\1>)?)re");
  static const std::regex attribute(R"re(([\w-]+)="([^"]*)")re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element); it != std::sregex_iterator(); ++it) {
    Shape s;
    s.element = (*it)[1];
    // The attributes need a named string: the iterator below keeps positions into it, and a
    // temporary would be gone before the loop ran.
    const std::string attrs = (*it)[2];
    for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attribute); a != std::sregex_iterator(); ++a) {
      s.attr[(*a)[1]] = (*a)[2];
    }
    s.title = (*it)[4];
    out.push_back(s);
  }
  return out;
}

// Only text elements with plain content match, since the content pattern stops at the first tag.
// As in Shapes, entities stay undecoded.
std::vector<std::string> Texts(const std::string& svg) {
  std::vector<std::string> out;
  static const std::regex text(R"re(<text[^>]*>([^<]*)</text>)re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// The part must lie within a single text element; a phrase spread over two is not found.
bool HasText(const std::vector<std::string>& texts, const std::string& part) {
  for (const auto& t : texts) {
    if (t.find(part) != std::string::npos) return true;
  }
  return false;
}

// Returns copies, in document order. The count check comes before at(), so shapes that belong to
// no panel are passed over instead of throwing.
std::vector<Shape> Of(const std::vector<Shape>& shapes, const std::string& cls, const std::string& panel) {
  std::vector<Shape> out;
  for (const Shape& s : shapes) {
    if (s.Has(cls) && s.attr.count("data-panel") != 0 && s.attr.at("data-panel") == panel) out.push_back(s);
  }
  return out;
}

// Returns the first match as a pointer into the caller's vector, valid only while that vector
// lives unchanged, or null when the step has no bar in the panel. A shape of class "step" must
// carry data-panel, or at() throws.
const Shape* Bar(const std::vector<Shape>& shapes, const std::string& panel, const std::string& step) {
  for (const Shape& s : shapes) {
    if (s.Has("step") && s.attr.at("data-panel") == panel && s.attr.at("data-step") == step) return &s;
  }
  return nullptr;
}

TEST(Timeline, CompleteRunShowsEveryStepOnTheTimeAxisWithItsWaitsInside) {
  const ViewRun v = RunBringup();
  const std::string svg = Picture(v, "bringup-sim");
  const std::vector<Shape> shapes = Shapes(svg);
  const std::vector<std::string> texts = Texts(svg);

  EXPECT_TRUE(HasText(texts, "Bring-up complete: " + view::FormatDuration(v.run.endNs) + " of virtual time"));
  EXPECT_TRUE(HasText(texts, "Whole run: 0 to "));
  EXPECT_TRUE(HasText(texts, "Close-up: OpenPciDevice to BringupMain"));
  EXPECT_TRUE(HasText(texts, "Close-up: ProcReset to RestoreTaskWord2A4"));

  // The whole run: one bar per step, in time order, the link bring-up taking most of the axis.
  const std::vector<Shape> bars = Of(shapes, "step", "0");
  // Stops the test on a mismatch, because the loop below indexes bars and steps in parallel.
  ASSERT_EQ(bars.size(), v.run.steps.size());
  double total = 0;
  for (std::size_t k = 0; k < bars.size(); ++k) {
    EXPECT_EQ(bars[k].attr.at("data-step"), v.run.steps[k].name());
    if (k > 0) {
      EXPECT_GE(bars[k].Num("x"), bars[k - 1].Num("x"));
    }
    total += bars[k].Num("width");
  }
  const Shape* init = Bar(shapes, "0", "Initialize");
  ASSERT_NE(init, nullptr);
  EXPECT_GT(init->Num("width"), 0.9 * total);

  // Every wait and codec transfer lies inside its own step's bar, in every panel.
  for (const Shape& s : shapes) {
    if (!s.Has("wait") && !s.Has("transfer")) continue;
    const Shape* bar = Bar(shapes, s.attr.at("data-panel"), s.attr.at("data-step"));
    ASSERT_NE(bar, nullptr) << s.attr.at("data-step");
    EXPECT_GE(s.Num("x"), bar->Num("x") - 0.01) << s.title;
    // A bar narrower than 2 counts as 2 wide, and about 1 more is allowed at the right edge. For a
    // bar at x 100 with width 0.5, a wait may end as far as 103.01.
    EXPECT_LE(s.Num("x") + s.Num("width"), bar->Num("x") + std::max(bar->Num("width"), 2.0) + 1.01) << s.title;
    EXPECT_FALSE(s.Has("gave-up")) << s.title;
  }

  // Initialize's waits: its three delays and three polling loops, with their polls.
  std::vector<std::string> initWaits;
  for (const Shape& s : Of(shapes, "wait", "0")) {
    if (s.attr.at("data-step") == "Initialize") initWaits.push_back(s.title);
  }
  ASSERT_EQ(initWaits.size(), 6u);
  // rfind from position 0 is a prefix test, so the digits and unit after the prefix are left open.
  EXPECT_EQ(initWaits[0].rfind("delay 10", 0), 0u) << initWaits[0];
  EXPECT_EQ(initWaits[1].rfind("delay 50.0", 0), 0u) << initWaits[1];
  EXPECT_EQ(initWaits[2].rfind("delay 50.0", 0), 0u) << initWaits[2];
  EXPECT_EQ(initWaits[3], "FIFO free: 256 loops × 1");
  EXPECT_EQ(initWaits[4], "Codec Ready: 1 poll");
  EXPECT_EQ(initWaits[5], "ISV3 and ISV4: 1 poll");

  // The close-up of the steps after the link shows them wide enough to read.
  const std::vector<Shape> tail = Of(shapes, "step", "2");
  ASSERT_EQ(tail.size(), 13u);  // ProcReset to RestoreTaskWord2A4
  const Shape* download = Bar(shapes, "2", "DownloadImage");
  ASSERT_NE(download, nullptr);
  EXPECT_GT(download->Num("width"), 100);
  // The mixer's fourteen codec transfers.
  std::size_t transfers = 0;
  // Transfers of other steps in the same panel add nothing to the count.
  for (const Shape& s : Of(shapes, "transfer", "2")) transfers += s.attr.at("data-step") == "SetupMixer" ? 1 : 0;
  EXPECT_EQ(transfers, 14u);
}

TEST(Timeline, FailingRunMarksTheFailingStepAndTheLoopThatGaveUp) {
  const ViewRun v = RunBringup({"codec-never-ready"});
  const std::string svg = Picture(v);
  const std::vector<Shape> shapes = Shapes(svg);
  const std::vector<std::string> texts = Texts(svg);
  EXPECT_TRUE(HasText(texts, "Bring-up FAILED in Initialize after " + view::FormatDuration(v.run.endNs)));
  EXPECT_TRUE(HasText(texts, "Codec Ready not seen: 1000 polls of the codec status register 0x464"));
  const Shape* init = Bar(shapes, "0", "Initialize");
  ASSERT_NE(init, nullptr);
  // The stroke colour is the failure mark; the loop below checks that no other step's bar in the
  // whole-run panel has it.
  EXPECT_EQ(init->attr.at("stroke"), "#c00000");
  for (const Shape& s : Of(shapes, "step", "0")) {
    if (&s != init && s.attr.at("data-step") != "Initialize") {
      EXPECT_NE(s.attr.at("stroke"), "#c00000");
    }
  }
  std::vector<Shape> gaveUp;
  for (const Shape& s : Of(shapes, "wait", "0")) {
    if (s.Has("gave-up")) gaveUp.push_back(s);
  }
  ASSERT_EQ(gaveUp.size(), 1u);
  EXPECT_EQ(gaveUp[0].title, "Codec Ready: 1000 polls, NOT SEEN");
  // 1000 polls of 125 us: about half of the whole axis.
  EXPECT_GT(gaveUp[0].Num("width"), 0.45 * init->Num("width"));
}

// A step without any access has no time span to draw as a bar, so it is looked for by the class
// "silent", and its place is checked against the bar of PowerUpAdc.
TEST(Timeline, StepThatFailedBeforeAnyAccessIsMarkedAtTheEndOfTheRun) {
  const ViewRun v = RunBringup({"audio-block-memory"});
  const std::string svg = Picture(v);
  const std::vector<Shape> shapes = Shapes(svg);
  const std::vector<std::string> texts = Texts(svg);
  EXPECT_TRUE(HasText(texts, "Bring-up FAILED in AllocateAudioBuffers"));
  EXPECT_TRUE(HasText(texts, "the heap refused a block of 8191 bytes"));
  EXPECT_TRUE(HasText(texts, "no access"));
  std::vector<Shape> silent;
  // Searches all panels at once, where Of would take only one.
  for (const Shape& s : shapes) {
    if (s.Has("silent")) silent.push_back(s);
  }
  // In the whole run and in the close-up of the steps after the link, at the end of the axis.
  ASSERT_EQ(silent.size(), 2u);
  for (const Shape& s : silent) {
    EXPECT_EQ(s.attr.at("data-step"), "AllocateAudioBuffers");
    const Shape* last = Bar(shapes, s.attr.at("data-panel"), "PowerUpAdc");
    ASSERT_NE(last, nullptr);
    // The points attribute begins with the first vertex's x, and stod stops at the character after
    // that number.
    const double tip = std::stod(s.attr.at("points"));  // the diamond's top vertex
    EXPECT_NEAR(tip, last->Num("x") + last->Num("width"), 1.0);
  }
}

// ---- rendering ----



std::uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  // The cast matters where char is signed: a byte of 0x80 or more would be sign-extended and set
  // all the higher bits. Bytes 00 00 04 B0 give 1200. The caller makes sure that four bytes exist
  // from `at`.
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

TEST(Timeline, RsvgConvertRendersCompleteAndFailingRuns) {
  if (!HaveTool("rsvg-convert")) {
    GTEST_SKIP() << "rsvg-convert not installed (Debian package librsvg2-bin); .ci/run installs it";
  }
  const std::vector<std::vector<std::string>> runs = {
      {}, {"codec-never-ready"}, {"audio-block-memory"}, {"no-adapter-memory"}, {"runfr-stuck"}};
  for (const auto& faults : runs) {
    const std::string what = faults.empty() ? "complete" : faults[0];
    const ViewRun v = RunBringup(faults);
    // The caption holds characters that XML reserves; unless they are escaped in the picture, the
    // renderer cannot parse it.
    const std::string svg = Picture(v, "bringup-sim & <friends>");
    // The process id keeps test processes that run at the same time from sharing files.
    const std::string base = std::string(::testing::TempDir()) + "timeline_test_" + std::to_string(::getpid());
    {
      // The inner block closes the stream, so the whole picture is on disk before the converter
      // reads it.
      std::ofstream out(base + ".svg");
      out << svg;
    }
    const std::string cmd = "rsvg-convert " + base + ".svg -o " + base + ".png 2>" + base + ".log";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << what << ": " << Slurp(base + ".log");
    const std::string png = Slurp(base + ".png");
    // Width and height take bytes 16 to 23, after the 8-byte signature and the chunk's length and
    // type, so the reads below need at least 24 bytes.
    ASSERT_GT(png.size(), 24u) << what;
    // The signature's first byte is not a letter, so the name starts at index 1.
    EXPECT_EQ(png.substr(1, 3), "PNG") << what;
    // The IHDR chunk: the picture's size as the SVG gives it.
    std::smatch m;
    // Width and height must be whole numbers and stand next to each other in this order in the svg
    // tag. The match refers into `svg`, which outlives it.
    ASSERT_TRUE(std::regex_search(svg, m, std::regex(R"re(<svg [^>]*width="(\d+)" height="(\d+)")re"))) << what;
    EXPECT_EQ(BigEndian32(png, 16), std::stoul(m[1])) << what;
    EXPECT_EQ(BigEndian32(png, 20), std::stoul(m[2])) << what;
    for (const char* ext : {".svg", ".png", ".log"}) std::remove((base + ext).c_str());
  }
}

}  // namespace

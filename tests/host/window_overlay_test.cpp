// The layer over the window's picture: notices that fade and give way to newer ones, the signs
// for pause, mute and volume, the keys' help; and its pixels, see-through where nothing is.
#include "host/sdl/window_overlay.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

using namespace std::chrono_literals;
using Clock = WindowOverlay::Clock;

std::vector<std::string> texts(const std::vector<OverlayLine>& lines) {
  std::vector<std::string> out;
  for (const OverlayLine& line : lines) out.push_back(line.text);
  return out;
}

TEST(WindowOverlay, NoticesStayThenFadeAndTheNewestThreeAreKeptAtTheFoot) {
  WindowOverlay overlay;
  const Clock::time_point t0{1h};
  EXPECT_TRUE(overlay.lines(t0).empty());
  overlay.notice("one", t0);
  std::vector<OverlayLine> lines = overlay.lines(t0 + 4s);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], (OverlayLine{TextRows - 2, 1, "one", 255}));
  const uint8_t early = overlay.lines(t0 + WindowOverlay::NoticeShown + 100ms)[0].alpha;
  const uint8_t late = overlay.lines(t0 + WindowOverlay::NoticeShown + 700ms)[0].alpha;
  EXPECT_LT(early, 255);
  EXPECT_LT(late, early);
  EXPECT_TRUE(overlay.lines(t0 + WindowOverlay::NoticeShown + WindowOverlay::FadeTime).empty());

  for (const char* text : {"a", "b", "c", "d"}) overlay.notice(text, t0 + 10s);
  lines = overlay.lines(t0 + 10s);
  EXPECT_EQ(texts(lines), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(lines.back().row, TextRows - 2);  // the newest lowest
  EXPECT_EQ(lines.front().row, TextRows - 4);
  // A long one on as many rows as it needs, within the screen's width.
  overlay.notice(std::string(100, 'x'), t0 + 10s);
  lines = overlay.lines(t0 + 10s);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].text.size() + lines[3].text.size(), 100u);
  EXPECT_EQ(lines[2].text.size(), size_t(TextColumns - 4));
  EXPECT_EQ(lines[3].row, TextRows - 2);
}

TEST(WindowOverlay, SignsAtTheTopRightHelpInTheMiddle) {
  WindowOverlay overlay;
  const Clock::time_point t0{1h};
  overlay.setPaused(true);
  overlay.setMuted(true);
  overlay.showVolume(70, t0);
  std::vector<OverlayLine> lines = overlay.lines(t0 + 1s);
  EXPECT_EQ(texts(lines),
            (std::vector<std::string>{"paused - p resumes", "muted - m unmutes", "volume 70%"}));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].row, 1 + int(i));
    EXPECT_EQ(lines[i].column + int(lines[i].text.size()), TextColumns - 2);  // right-aligned
  }
  // The volume's sign goes; pause and mute stay while they last.
  EXPECT_EQ(texts(overlay.lines(t0 + 10s)),
            (std::vector<std::string>{"paused - p resumes", "muted - m unmutes"}));
  overlay.setPaused(false);
  overlay.setMuted(false);
  EXPECT_TRUE(overlay.lines(t0 + 10s).empty());

  overlay.toggleHelp();
  lines = overlay.lines(t0 + 10s);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].text.find("F1 hides this"), std::string::npos);
  for (const OverlayLine& line : lines) {
    EXPECT_EQ(line.text.size(), lines[0].text.size());  // one box
    EXPECT_GE(line.column, 1);
    EXPECT_LE(line.column + int(line.text.size()), TextColumns - 1);
  }
  overlay.toggleHelp();
  EXPECT_TRUE(overlay.lines(t0 + 10s).empty());
}

TEST(WindowOverlay, PixelsAreSeeThroughButForTheLinesAndTheirBoxes) {
  OverlayPixels pixels;
  pixels.fill(0x12345678);
  drawOverlay({}, pixels);
  EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p == 0; }));

  drawOverlay({{2, 10, "A", 255}, {4, 10, "A", 128}}, pixels);
  auto at = [&](int column, int row, int x, int y) {
    return pixels[size_t(row * TextCellHeight + y) * TextPixelWidth +
                  size_t(column * TextCellWidth + x)];
  };
  // The box reaches a cell either side of the text; the ink is white and as opaque as its line.
  EXPECT_NE(at(9, 2, 0, 0) >> 24, 0u);
  EXPECT_NE(at(11, 2, 7, 15) >> 24, 0u);
  EXPECT_EQ(at(8, 2, 7, 0), 0u);
  EXPECT_EQ(at(12, 2, 0, 0), 0u);
  int inked = 0;
  for (int y = 0; y < TextCellHeight; ++y)
    for (int x = 0; x < TextCellWidth; ++x) {
      inked += at(10, 2, x, y) == 0xFFFFFFFFu;
      if ((at(10, 4, x, y) & 0xFFFFFF) == 0xFFFFFF) {
        EXPECT_EQ(at(10, 4, x, y) >> 24, 128u);
      }
    }
  EXPECT_GT(inked, 10);
  EXPECT_EQ(at(10, 3, 0, 0), 0u);  // between the lines
}

}  // namespace
}  // namespace kv

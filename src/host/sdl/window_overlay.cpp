/*
 * Lays out the overlay's lines on the text grid and draws them into an ARGB layer. WindowOverlay
 * keeps the state: the pause, mute and help flags, the last volume and its time, and a queue of at
 * most three notices. lines turns that state at a given time into rows, erasing notices that have
 * faded out. drawOverlay then renders those rows in the text font on a transparent layer.
 */
#include "host/sdl/window_overlay.h"

#include <algorithm>
#include <string_view>

#include "text_font.h"

namespace kv {

namespace {

// Signs start at row 1, the help at row 6, and the notices end at row 23.
constexpr int SignRow = 1, HelpRow = 6, NoticeRow = TextRows - 2;
// That is 76 characters per row, starting at column 1, with a box cell on either side.
constexpr size_t NoticeColumns = TextColumns - 4;  // a notice's row, with room for its box
constexpr uint8_t BoxShade = 200;  // a box's opacity where its line is wholly opaque

// The keys' help, as F1 shows it.
constexpr std::array<std::string_view, 11> HelpLines = {{
    "Keys in the window                   F1 hides this",
    "Esc               end the show",
    "Ctrl+Q            quit to the end screen",
    "Pause, p, Space   pause and resume",
    "m                 mute and unmute",
    "+ and -           volume",
    "F11, Alt+Enter, f full screen and back",
    "F12, Ctrl+F5      screenshot as the PC has it",
    "Shift+F12         screenshot at 4:3",
    "At the questions the letters and digits answer;",
    "p, m, f, + and - work once the show runs.",
}};

// How opaque a line shown since `at` for `shown` (then fading) is at `now`; 0 once gone.
uint8_t fading(WindowOverlay::Clock::time_point at, WindowOverlay::Clock::duration shown,
               WindowOverlay::Clock::time_point now) {
  const auto age = now - at;
  if (age < shown) return 255;
  const auto fade = age - shown;
  if (fade >= WindowOverlay::FadeTime) return 0;
  // For example, a notice 5.4 s old is 400 ms into its fade: 255 - 255*400/800 = 255 - 127 = 128.
  return static_cast<uint8_t>(255 - 255 * fade / WindowOverlay::FadeTime);
}

}  // namespace

void WindowOverlay::notice(std::string line, Clock::time_point now) {
  // Past MostNotices the oldest notices are dropped first.
  notices_.push_back({std::move(line), now});
  while (notices_.size() > MostNotices) notices_.pop_front();
}

void WindowOverlay::showVolume(int percent, Clock::time_point now) {
  volume_ = percent;
  volumeAt_ = now;
}

std::vector<OverlayLine> WindowOverlay::lines(Clock::time_point now) {
  std::vector<OverlayLine> out;
  std::vector<std::pair<std::string, uint8_t>> signs;
  if (paused_) signs.push_back({"paused - p resumes", 255});
  if (muted_) signs.push_back({"muted - m unmutes", 255});
  if (uint8_t alpha = fading(volumeAt_, VolumeShown, now);
      alpha && volumeAt_ != Clock::time_point{})
    signs.push_back({"volume " + std::to_string(volume_) + "%", alpha});
  int row = SignRow;
  for (auto& [text, alpha] : signs) {
    // Signs are right-aligned two cells from the edge; "muted - m unmutes" has 17 characters, so
    // it starts at column 61.
    const int column = TextColumns - 2 - static_cast<int>(text.size());
    out.push_back({row++, column, std::move(text), alpha});
  }
  if (help_) {
    // Every help line is padded to the longest one, so their boxes form one even block centred on
    // the screen.
    const int width =
        static_cast<int>(std::max_element(HelpLines.begin(), HelpLines.end(), [](auto a, auto b) {
                           return a.size() < b.size();
                         })->size());
    std::string pad(size_t(width), ' ');
    row = HelpRow;
    for (std::string_view line : HelpLines) {
      std::string text(line);
      // The padding is width minus the line's length in spaces; that is never negative, because
      // width is the longest length.
      text += pad.substr(text.size());
      out.push_back({row++, (TextColumns - width) / 2, std::move(text), 255});
    }
  }
  // The notices at the foot, the newest lowest, each on as many rows as it needs.
  std::erase_if(notices_, [&](const Notice& n) { return fading(n.at, NoticeShown, now) == 0; });
  std::vector<OverlayLine> foot;
  for (const Notice& n : notices_) {
    const uint8_t alpha = fading(n.at, NoticeShown, now);
    // A notice longer than 76 characters takes several rows; an empty one takes none.
    for (size_t at = 0; at < n.text.size(); at += NoticeColumns)
      foot.push_back({0, 1, n.text.substr(at, NoticeColumns), alpha});
  }
  // Rows are counted upward so the last one lands on NoticeRow; for example, three rows take rows
  // 21 to 23.
  row = NoticeRow - static_cast<int>(foot.size()) + 1;
  for (OverlayLine& line : foot) {
    line.row = row++;
    // Rows at 3 or above are dropped, oldest first, so notices never cover the three sign rows.
    if (line.row > SignRow + 2) out.push_back(std::move(line));
  }
  return out;
}

void drawOverlay(const std::vector<OverlayLine>& lines, OverlayPixels& pixels) {
  // Zero is fully transparent ARGB, so pixels outside every line show the picture.
  pixels.fill(0);
  for (const OverlayLine& line : lines) {
    const uint32_t ink = uint32_t(line.alpha) << 24 | 0xFFFFFF;
    // A box is slightly less opaque than its text; for example, alpha 128 gives a box alpha of
    // 128*200/255 = 100.
    const uint32_t box = uint32_t(line.alpha * BoxShade / 255) << 24 | 0x101018;
    // A cell of room on either side of the text.
    const int first = std::max(0, line.column - 1);
    // The padding cells are clipped to the screen's columns.
    const int last = std::min(TextColumns, line.column + static_cast<int>(line.text.size()) + 1);
    if (line.row < 0 || line.row >= TextRows) continue;
    for (int column = first; column < last; ++column) {
      const int at = column - line.column;
      const bool inText = at >= 0 && at < static_cast<int>(line.text.size());
      // Padding cells use the space glyph, so they get only box colour.
      const uint8_t* glyph =
          &TextFont[size_t(inText ? static_cast<uint8_t>(line.text[size_t(at)]) : ' ') *
                    TextFontHeight];
      for (int y = 0; y < TextCellHeight; ++y) {
        uint32_t* out = &pixels[size_t(line.row * TextCellHeight + y) * TextPixelWidth +
                                size_t(column) * TextCellWidth];
        for (int x = 0; x < TextCellWidth; ++x) out[x] = (glyph[y] & (0x80 >> x)) ? ink : box;
      }
    }
  }
}

}  // namespace kv

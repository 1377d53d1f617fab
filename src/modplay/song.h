// One module as modplay holds it: checked, then loaded by the intro's loader onto a machine of
// its own (the card set up and the player reset, as the intro's start-up leaves them); its song
// schedule; and the text of --info.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/trace.h"
#include "data/channel_state.h"
#include "machine/bare_pc.h"
#include "player/song_schedule.h"

namespace kv::modplay {

// The longest song modplay plays or measures: one that never comes back to a row stops here.
constexpr double LongestSongSeconds = 30 * 60;

struct Song {
  std::string path;
  std::unique_ptr<BarePc> machine;
  std::unique_ptr<PlayerData> player;
};

// The song loaded, or why not (a line naming neither the program nor the file).
struct LoadedSong {
  std::unique_ptr<Song> song;
  std::string error;
};

// Why a file cannot be played before the loader sees it (unreadable, not a module), or "".
std::string songFileProblem(const std::string& path);

// With a trace, every card access from the card set-up on is traced. Runs the checks of
// songFileProblem first.
LoadedSong loadSong(const std::string& path, TraceWriter* trace = nullptr);

// The song's schedule, run silently on a machine of its own that holds a copy of the song's
// player data and pattern memory (the samples are not needed: nothing is heard). The song's own
// machine is left as loaded, ready to play; may run on another thread while nothing else reads
// the song.
SongSchedule scheduleSong(const Song& song);

// scheduleSong in two steps: the copy, and its schedule, which may run on another thread while
// the song itself plays.
struct ScheduleCopy {
  BarePc machine;
  std::unique_ptr<PlayerData> player;
};
std::unique_ptr<ScheduleCopy> copyForSchedule(const Song& song);
SongSchedule runSchedule(ScheduleCopy& copy, unsigned startPosition = 0,
                         const PlayedRows& playedBefore = PlayedRows{});

// The songs one order list holds, as libopenmpt finds them: the first from position 0; each
// next from the first position that no earlier song reached. Each has its own schedule.
struct Subsong {
  unsigned firstOrder = 0;
  SongSchedule schedule;
  PlayedRows before;  // the rows of the songs before it: reaching one ends it
};
std::vector<Subsong> findSubsongs(const Song& song);

// The song's title: the header's first 20 bytes, printable ASCII, trailing blanks dropped.
std::string songTitle(const PlayerData& player);
// The layout's name: the signature, or "15 samples" for the layout without one.
std::string layoutName(const PlayerData& player);
// Patterns in the pattern memory (one more than the highest order entry).
unsigned patternCount(const PlayerData& player);
// Sample records the layout holds: 31, or 15 for the layout without a signature.
int sampleCount(const PlayerData& player);
// Sample `index`'s name (from 0; trackers' authors write messages in them): printable ASCII,
// trailing blanks dropped.
std::string sampleName(const PlayerData& player, int index);

// Why the song cannot start at order position `order` (past its last), or "".
std::string startProblem(const Song& song, unsigned order);

// m:ss.mmm, or h:mm:ss.mmm from an hour on.
std::string formatDuration(double seconds);

// The --info text of a loaded song and its subsongs (the first's schedule is the song's).
std::string describeSong(const Song& song, const std::vector<Subsong>& subsongs, uint32_t rateHz);

}  // namespace kv::modplay

/*
 * Loads a module file onto a fresh emulated machine with its player, and reports in words why a
 * file or a load is refused. Schedules are run on a copy of the player and of its pattern memory,
 * so the song's own machine is never advanced by them. findSubsongs runs one schedule per
 * unreached order position, passing the rows already found as played so that each subsong ends
 * where it meets an earlier one. The rest formats module facts for --info.
 */
#include "modplay/song.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "card/card.h"
#include "data/program.h"
#include "modplay/format.h"
#include "module/loader.h"
#include "player/player.h"

namespace kv::modplay {

namespace {

std::string printable(const uint8_t* bytes, int count) {
  std::string text;
  // Stops at the first zero byte, turns bytes outside printable ASCII into spaces and drops
  // trailing spaces.
  for (int i = 0; i < count && bytes[i] != 0; ++i)
    text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? char(bytes[i]) : ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Why the host cannot read the file, or "" when it can.
std::string unreadable(const std::filesystem::path& path) {
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  if (error) return error.message();
  if (std::filesystem::is_directory(status)) return "is a folder";
  if (!std::filesystem::is_regular_file(status)) return "not a regular file";
  std::ifstream file(path, std::ios::binary);
  // Opening the file once lets a permission failure be reported through errno before the loader
  // tries it.
  if (!file) return std::strerror(errno);
  return "";
}

// The most pattern bytes the DOS memory holds beside the program and the samples' transfer
// buffer.
constexpr uint32_t MostPatternBytes =
    ConventionalMemoryBytes -
    (uint32_t{DosLowMemoryParagraphs} + ProgramParagraphs) * ParagraphBytes - TransferBufferBytes;

std::string loadError(const PlayerData& player) {
  switch (player.loader.LoadStatus) {
    case LoadNoFile:
      return "the loader cannot open it (a name with '\\' or ':'?)";
    case LoadNoMemory: {
      const Module& module = player.module;
      const uint32_t bytes = patternBlockBytes(module);
      // One pattern's size (channels × rows × cell bytes), so bytes / patternBytes is the number
      // of patterns the module asked room for.
      const uint32_t patternBytes = uint32_t{module.ChannelCount} * PatternRows * CellBytes;
      return "not enough memory for its patterns: " + std::to_string(bytes / patternBytes) +
             " patterns of " + std::to_string(module.ChannelCount) + " channels take " +
             std::to_string(bytes / 1024) + " KB, and DOS memory holds " +
             std::to_string(MostPatternBytes / 1024) + " KB of patterns at most";
    }
    default:
      // Covers every other LoadStatus value.
      return "the file did not close";
  }
}

// Loads the module onto a fresh machine; false with LoadStatus set when the loader refuses it.
bool loadOnto(Song& song, TraceWriter* trace) {
  std::filesystem::path path(song.path);
  // A bare file name has no parent, so the current folder is used.
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::string name = path.filename().string();
  // The machine reads files from `folder`, and the loader is given only the file name within it.
  song.machine = std::make_unique<BarePc>(DefaultCardPort, folder);
  song.player = std::make_unique<PlayerData>();
  // The one place modplay's player is chosen: the complete profile, for other people's music.
  song.player->profile = PlayerProfile::Complete;
  Pc& pc = song.machine->pc;
  if (trace) trace->attach(pc);
  pc.dos.resize(pc.dos.programSegment(), ProgramParagraphs);  // as the intro does
  setUpCard(*song.player, pc);
  resetPlayer(*song.player);
  // On false, LoadStatus says why, and loadError turns it into words.
  return loadModule(*song.player, pc, name.c_str());
}

}  // namespace

std::string songFileProblem(const std::string& path) {
  if (std::string why = unreadable(path); !why.empty()) return why;
  // Readability is checked first, so the first problem found is the one reported.
  return notAModuleFile(path);
}

LoadedSong loadSong(const std::string& path, TraceWriter* trace) {
  LoadedSong loaded;
  // On any failure loaded.song stays empty and error holds the reason.
  if (std::string why = songFileProblem(path); !why.empty()) {
    loaded.error = why;
    return loaded;
  }
  auto song = std::make_unique<Song>();
  song->path = path;
  if (!loadOnto(*song, trace)) {
    loaded.error = loadError(*song->player);
    return loaded;
  }
  loaded.song = std::move(song);
  return loaded;
}

SongSchedule scheduleSong(const Song& song) {
  return runSchedule(*copyForSchedule(song));
}

std::unique_ptr<ScheduleCopy> copyForSchedule(const Song& song) {
  auto copy = std::make_unique<ScheduleCopy>();
  // The player's state is copied whole; its pattern block lives in machine memory and is copied
  // below.
  copy->player = std::make_unique<PlayerData>(*song.player);
  const Module& module = copy->player->module;
  // The pattern block at the same place in the arena, where the player reads it.
  Pc& from = song.machine->pc;
  Pc& to = copy->machine.pc;
  if (module.PatternMemory) {
    // Clamped to the bytes the source memory holds from that address.
    uint32_t bytes = std::min(module.PatternBytes, from.dos.bytesFrom(module.PatternMemory));
    std::copy_n(from.dos.memory(module.PatternMemory), bytes, to.dos.memory(module.PatternMemory));
  }
  return copy;
}

SongSchedule runSchedule(ScheduleCopy& copy, unsigned startPosition,
                         const PlayedRows& playedBefore) {
  Pc& pc = copy.machine.pc;
  PlayerData& player = *copy.player;
  setUpCard(player, pc);  // the card's voice count and rate, as the song's machine has them
  // The run is bounded by LongestSongSeconds worth of card frames at the card's voice count.
  return runSongSchedule(player, pc, cardFramesIn(LongestSongSeconds, pc.card.activeVoices()),
                         startPosition, playedBefore);
}

std::vector<Subsong> findSubsongs(const Song& song) {
  // An empty order list (SongLength 0) still gets one start at position 0.
  const unsigned length = std::max(1u, unsigned(song.player->module.SongLength));
  std::vector<Subsong> songs;
  std::vector<bool> reached(length, false);
  PlayedRows played;  // every row of the songs found so far
  for (unsigned first = 0; first < length; ++first) {
    // A position an earlier subsong played is not a new start.
    if (reached[first]) continue;
    // `played` holds only the earlier subsongs' rows here, so this run ends when it meets one of
    // them. For example, with 8 positions where the first subsong plays 0 to 5, position 6 starts
    // a second one.
    Subsong next{first, runSchedule(*copyForSchedule(song), first, played), played};
    for (const RowStart& row : next.schedule.rows) {
      // Positions at or past the song length are not marked.
      if (row.position < length) reached[row.position] = true;
      played.visit(row.position, row.row);
    }
    reached[first] = true;  // a start that plays no row still ends its song
    songs.push_back(std::move(next));
  }
  return songs;
}

std::string songTitle(const PlayerData& player) {
  return printable(player.module.ModuleHeader.data(), TitleBytes);
}

std::string layoutName(const PlayerData& player) {
  if (!player.module.Has31Samples) return "15 samples, no signature";
  const uint8_t* tag = player.module.ModuleHeader.data() + SignatureOffset;
  std::string name = printable(tag, SignatureBytes);
  if (findTag(tag).halves) name += " (patterns in 4-channel halves)";
  return name;
}

unsigned patternCount(const PlayerData& player) {
  const Module& module = player.module;
  // The pattern count is the block size over one pattern's bytes at the active channel count.
  return module.PatternBytes / (unsigned(activeChannels(player)) * PatternRows * CellBytes);
}

int sampleCount(const PlayerData& player) {
  // The layout without 31 samples has 15.
  return player.module.Has31Samples ? SampleCount : 15;
}

std::string sampleName(const PlayerData& player, int index) {
  const uint8_t* header =
      player.module.ModuleHeader.data() + SampleRecordsOffset + SampleRecordBytes * index;
  return printable(header, SampleNameBytes);
}

std::string formatDuration(double seconds) {
  // Rounded to whole milliseconds first, so 59.9996 s prints as "1:00.000" and not with 1000
  // milliseconds.
  auto millis = static_cast<uint64_t>(std::llround(seconds * 1000));
  auto ms = static_cast<unsigned>(millis % 1000), s = static_cast<unsigned>(millis / 1000 % 60),
       m = static_cast<unsigned>(millis / 60000 % 60);
  unsigned h = static_cast<unsigned>(millis / 3600000);
  char text[32];
  // Hours appear only from 3,600,000 ms on; the minutes then wrap at 60.
  if (h > 0)
    std::snprintf(text, sizeof text, "%u:%02u:%02u.%03u", h, m, s, ms);
  else
    std::snprintf(text, sizeof text, "%u:%02u.%03u", m, s, ms);
  return text;
}

std::string describeSong(const Song& song, const std::vector<Subsong>& subsongs, uint32_t rateHz) {
  // The first subsong starts at position 0, so its schedule gives the whole song's duration;
  // findSubsongs always returns at least that one.
  const SongSchedule& schedule = subsongs.front().schedule;
  const PlayerData& player = *song.player;
  const Module& module = player.module;
  const SampleInfo& samples = player.samples;
  std::string out;
  char line[160];
  auto add = [&](const char* format, auto... values) {
    std::snprintf(line, sizeof line, format, values...);
    out += line;
  };
  add("File:      %s\n", song.path.c_str());
  add("Title:     %s\n", songTitle(player).c_str());
  add("Layout:    %s\n", layoutName(player).c_str());
  add("Channels:  %u\n", unsigned(module.ChannelCount));
  add("Song:      %u positions, restart at %u\n", unsigned(module.SongLength),
      unsigned(module.RestartPosition));
  add("Patterns:  %u\n", patternCount(player));
  uint64_t frames = schedule.lengthFrames(rateHz);
  double seconds = double(frames) / rateHz;
  // When no row came back within the run, the length shown is only a lower bound.
  if (schedule.ended)
    add("Duration:  %s (%llu frames at %u Hz)\n", formatDuration(seconds).c_str(),
        static_cast<unsigned long long>(frames), rateHz);
  else
    add("Duration:  more than %s (no row comes back)\n", formatDuration(seconds).c_str());
  if (subsongs.size() > 1) {
    add("Subsongs:  %zu\n", subsongs.size());
    for (size_t i = 0; i < subsongs.size(); ++i) {
      const SongSchedule& own = subsongs[i].schedule;
      double length = double(own.lengthFrames(rateHz)) / rateHz;
      add("           %2zu  from position %3u  %s%s\n", i + 1, subsongs[i].firstOrder,
          own.ended ? "" : "more than ", formatDuration(length).c_str());
    }
  }
  add("Samples:    #  %-22s %6s %6s %6s %4s %3s\n", "name", "length", "loop", "length", "fine",
      "vol");
  for (int i = 0; i < sampleCount(player); ++i) {
    // A stored finetune of 8 to 15 stands for -8 to -1, so 15 shows as -1.
    int finetune = samples.Finetune[i] < 8 ? samples.Finetune[i] : samples.Finetune[i] - 16;
    add("           %2d  %-22s %6u %6u %6u %+4d %3u\n", i + 1, sampleName(player, i).c_str(),
        unsigned(samples.Length[i]), unsigned(samples.LoopStart[i]),
        unsigned(samples.LoopLength[i]), finetune, unsigned(samples.Volume[i]));
  }
  return out;
}

std::string startProblem(const Song& song, unsigned order) {
  unsigned length = song.player->module.SongLength;
  // With SongLength 0 the max still allows order 0, and the message reports 0 as the last
  // position.
  if (order < std::max(1u, length)) return "";
  return "--start " + std::to_string(order) + " is past the song's last order position (" +
         std::to_string(std::max(1u, length) - 1) + ")";
}

}  // namespace kv::modplay

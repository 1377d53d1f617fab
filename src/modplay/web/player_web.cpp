// modplay in a browser: the page's player (web/player-worker.js) writes a chosen file into the
// in-memory file system and loads it as modplay does (so a file that is no module gets modplay's
// message), reads what it holds, and renders its song a piece at a time as the audio output asks,
// through the same card and complete player profile as native modplay. The same program renders a
// whole song to a WAV file as `modplay --wav` does, with its defaults, a chunk of steps at a time
// so the worker can report progress between them. The worker drives every call: nothing waits.
// Strings returned stay valid until the next call that returns one.
// Thread rules: one thread (the worker's).
#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/host_audio_rate.h"
#include "modplay/options.h"
#include "modplay/outputs.h"
#include "modplay/playback.h"
#include "modplay/song.h"
#include "modplay/status.h"
#include "output/wav_writer.h"
#include "player/voice_lanes.h"

namespace {

using namespace kv;
using namespace kv::modplay;

// A loaded song with its subsongs, and the one playing. The playback points at the song and at
// a schedule: it goes first (clear()).
struct Loaded {
  std::unique_ptr<Song> song;
  std::vector<Subsong> subsongs;
  std::unique_ptr<SongPlayback> playback;
  size_t subsong = 0;
};

// The page's player: the song, and the settings kept from song to song as modplay's live run
// keeps them (the gain is modplay's default: the page's volume is its output's).
struct Player {
  Loaded now;
  int stereo = DefaultStereoPercent;
  bool loop = false;
  uint32_t muted = 0;  // bit n: channel n muted (0-based), as SongPlayback's settings take it
  std::vector<int16_t> samples;
  std::string text;  // the last string handed out
};

// A song rendered to a WAV file as `modplay --wav FILE` renders it (its default gain, stereo and
// rate, the song's own schedule).
struct WavRender {
  std::unique_ptr<Song> song;
  std::vector<Subsong> subsongs;
  SongSchedule schedule;
  std::unique_ptr<WavWriter> wav;
  std::unique_ptr<SongPlayback> playback;
  std::vector<int16_t> buffer;
  uint64_t total = 1;  // the song's frames, for the progress
};

template <typename Holder>
void clear(Holder& holder) {
  holder.playback.reset();
  holder = Holder{};
}

// The one player of this program instance: the C functions below are its interface.
Player& player() {
  static Player instance;
  return instance;
}

WavRender& wavRender() {
  static WavRender instance;
  return instance;
}

const char* handOut(std::string text) {
  Player& p = player();
  p.text = std::move(text);
  return p.text.c_str();
}

std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string jsonNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

// A song's length in seconds as --info gives it.
double lengthSeconds(const SongSchedule& schedule) {
  return double(schedule.lengthFrames(HostAudioRateHz)) / HostAudioRateHz;
}

void startSubsong(Player& p, size_t n) {
  Loaded& now = p.now;
  now.playback.reset();
  now.subsong = std::min(n, now.subsongs.size() - 1);
  const Subsong& sub = now.subsongs[now.subsong];
  now.playback = std::make_unique<SongPlayback>(
      *now.song, sub.schedule,
      PlaybackSettings{.rateHz = HostAudioRateHz,
                       .repeat = p.loop ? RepeatForever : 0,
                       .gainDb = DefaultGainDb,
                       .stereoPercent = p.stereo,
                       .muted = p.muted,
                       .startOrder = sub.firstOrder,
                       .playedBefore = now.subsong == 0 ? nullptr : &sub.before});
}

// The song at `path` loaded, with its subsongs where asked; or "" and the reason.
std::string loadWithSubsongs(const std::string& path, std::unique_ptr<Song>& song,
                             std::vector<Subsong>* subsongs) {
  LoadedSong loaded = loadSong(path);
  if (!loaded.song) return loaded.error;
  song = std::move(loaded.song);
  if (subsongs) *subsongs = findSubsongs(*song);
  return "";
}

}  // namespace

extern "C" {

// Loads the module at `path` and starts its first song; returns "" or why it cannot be played
// (modplay's message, without the program's and the file's names).
EMSCRIPTEN_KEEPALIVE const char* playerLoad(const char* path) {
  Player& p = player();
  clear(p.now);
  Loaded next;
  std::string error;
  try {
    error = loadWithSubsongs(path, next.song, &next.subsongs);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) return handOut(error);
  p.now = std::move(next);
  startSubsong(p, 0);
  return handOut("");
}

// What the loaded module holds, as JSON: title, layout, channels, the samples' names, and each
// subsong's first position and length (seconds as --info gives them; `ends` false for a song
// that never comes back to a row, whose length is then modplay's limit).
EMSCRIPTEN_KEEPALIVE const char* playerInfo() {
  Player& p = player();
  if (!p.now.song) return handOut("null");
  const PlayerData& data = *p.now.song->player;
  std::string json =
      "{\"title\":" + jsonText(songTitle(data)) + ",\"layout\":" + jsonText(layoutName(data)) +
      ",\"channels\":" + std::to_string(unsigned(data.module.ChannelCount)) +
      ",\"positions\":" + std::to_string(unsigned(data.module.SongLength)) + ",\"samples\":[";
  for (int i = 0; i < sampleCount(data); ++i)
    json += (i ? "," : "") + jsonText(sampleName(data, i));
  json += "],\"subsongs\":[";
  for (size_t i = 0; i < p.now.subsongs.size(); ++i) {
    const Subsong& sub = p.now.subsongs[i];
    json += std::string(i ? "," : "") + "{\"first\":" + std::to_string(sub.firstOrder) +
            ",\"length\":" + jsonNumber(lengthSeconds(sub.schedule)) +
            ",\"ends\":" + (sub.schedule.ended ? "true" : "false") + "}";
  }
  return handOut(json + "]}");
}

// Plays subsong `n` (from 0) from its start.
EMSCRIPTEN_KEEPALIVE void playerPlay(int n) {
  Player& p = player();
  if (p.now.song) startSubsong(p, size_t(std::max(0, n)));
}

// Renders `frames` stereo frames at 48 kHz into playerSamples(); returns the frames that are
// song (fewer once it has ended: the rest is silence).
EMSCRIPTEN_KEEPALIVE int playerRender(int frames) {
  Player& p = player();
  p.samples.assign(size_t(std::max(0, frames)) * 2, 0);
  if (!p.now.playback || frames <= 0) return 0;
  return int(p.now.playback->render(p.samples.data(), size_t(frames)));
}

EMSCRIPTEN_KEEPALIVE const int16_t* playerSamples() {
  return player().samples.data();
}

// Goes to `seconds` into the song, as modplay's seek does: the row that starts there.
EMSCRIPTEN_KEEPALIVE void playerSeek(double seconds) {
  Player& p = player();
  if (!p.now.playback) return;
  if (p.now.playback->ended()) startSubsong(p, p.now.subsong);
  p.now.playback->seekSeconds(seconds - p.now.playback->status().elapsedSeconds);
}

// Mutes or unmutes channel `channel` (from 0).
EMSCRIPTEN_KEEPALIVE void playerToggle(int channel) {
  Player& p = player();
  if (channel < 0 || channel >= MaxChannels) return;
  p.muted ^= 1u << channel;
  if (p.now.playback) p.now.playback->toggleChannel(channel);
}

EMSCRIPTEN_KEEPALIVE void playerSetLoop(int on) {
  Player& p = player();
  p.loop = on != 0;
  if (p.now.playback) p.now.playback->setLoop(p.loop);
}

EMSCRIPTEN_KEEPALIVE void playerSetStereo(int percent) {
  Player& p = player();
  p.stereo = std::clamp(percent, 0, 100);
  if (p.now.playback) p.now.playback->setStereo(p.stereo);
}

// Where the song is, as JSON (the time at the last frame rendered).
EMSCRIPTEN_KEEPALIVE const char* playerStatus() {
  Player& p = player();
  if (!p.now.playback) return handOut("null");
  const SongPlayback& playback = *p.now.playback;
  Status s = playback.status();
  return handOut(
      "{\"position\":" + std::to_string(s.position) + ",\"pattern\":" + std::to_string(s.pattern) +
      ",\"row\":" + std::to_string(s.row) + ",\"elapsed\":" + jsonNumber(s.elapsedSeconds) +
      ",\"total\":" + jsonNumber(s.totalSeconds) +
      ",\"totalKnown\":" + (s.totalKnown ? "true" : "false") +
      ",\"muted\":" + std::to_string(p.muted) + ",\"subsong\":" + std::to_string(p.now.subsong) +
      ",\"ended\":" + (playback.ended() ? "true" : "false") + "}");
}

// The card's sounding voices, one lane each, as JSON (the voice view's).
EMSCRIPTEN_KEEPALIVE const char* playerLanes() {
  Player& p = player();
  if (!p.now.playback) return handOut("[]");
  return handOut(voiceLanesJson(p.now.playback->status(true).voices));
}

// The download's name for a module: song.mod as song.wav, as --wav beside it names it.
EMSCRIPTEN_KEEPALIVE const char* playerWavName(const char* module) {
  return handOut(besideName(module));
}

// Starts rendering subsong `n` (from 0) of the module at `path` to the WAV file `output`; returns
// "" or why it cannot.
EMSCRIPTEN_KEEPALIVE const char* wavBegin(const char* path, const char* output, int n) {
  WavRender& r = wavRender();
  clear(r);
  std::string error;
  try {
    // The subsongs only where one past the first is asked for, as --wav finds them.
    error = loadWithSubsongs(path, r.song, n > 0 ? &r.subsongs : nullptr);
    if (error.empty()) {
      // The first song as --wav renders it: its schedule from a copy taken before it plays.
      const size_t index = r.subsongs.empty() ? 0 : std::min(size_t(n), r.subsongs.size() - 1);
      const Subsong* sub = index == 0 ? nullptr : &r.subsongs[index];
      std::unique_ptr<ScheduleCopy> copy = copyForSchedule(*r.song);
      r.wav = std::make_unique<WavWriter>(output, HostAudioRateHz);
      r.playback = std::make_unique<SongPlayback>(
          *r.song, PlaybackSettings{.rateHz = HostAudioRateHz,
                                    .gainDb = DefaultGainDb,
                                    .stereoPercent = DefaultStereoPercent,
                                    .startOrder = sub ? sub->firstOrder : 0,
                                    .playedBefore = sub ? &sub->before : nullptr});
      if (sub) {
        r.playback->useSchedule(sub->schedule);
      } else {
        r.schedule = runSchedule(*copy);
        r.playback->useSchedule(r.schedule);
      }
      r.total = std::max<uint64_t>(1, r.playback->songFrames());
      r.buffer.resize(WavWriter::BufferBytes / 4 * 2);
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) clear(r);
  return handOut(error);
}

// Renders up to `chunks` of the song (64 KB of WAV each); returns the part done, 0 to 1 (1: the
// song has ended), or -1 when no render runs.
EMSCRIPTEN_KEEPALIVE double wavStep(int chunks) {
  WavRender& r = wavRender();
  if (!r.playback) return -1;
  const size_t frames = r.buffer.size() / 2;
  for (int i = 0; i < chunks && !r.playback->ended(); ++i) {
    size_t song = r.playback->render(r.buffer.data(), frames);
    r.wav->write(r.buffer.data(), song);
    if (r.wav->failed()) break;
  }
  if (r.playback->ended() || r.wav->failed()) return 1;
  return std::min(1.0, double(r.playback->framesRendered()) / double(r.total));
}

// Ends the render: the file complete, or "" and the reason it is not.
EMSCRIPTEN_KEEPALIVE const char* wavFinish() {
  WavRender& r = wavRender();
  r.playback.reset();
  std::string error = r.wav ? r.wav->finish() : "no song is rendered";
  clear(r);
  return handOut(error);
}

}  // extern "C"

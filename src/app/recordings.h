// The files one run records (a WAV, a trace, a video), begun together and ended together. A run
// whose recording failed keeps none of them, so each earlier file keeps its place; a run that
// went well, or ended early by Esc or Ctrl-C in kelvado, puts every file in place. Each file is
// written under a temporary name until then (see OutputFile).
// Thread rules: the writers are fed from the audio thread; failed() may be read from any thread;
// end() and discardAll() run on the foreground after the audio has stopped.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/trace.h"
#include "output/video_writer.h"
#include "output/wav_writer.h"

namespace kv {

struct Recordings {
  std::unique_ptr<WavWriter> wav;
  std::unique_ptr<TraceWriter> trace;
  std::unique_ptr<VideoWriter> video;

  bool any() const { return wav || trace || video; }
  // True once any of the files failed to be written.
  bool failed() const;
  // The first error of a failed WAV or trace, "path: reason", or "".
  std::string error() const;
  // Drops every file: the final names are left as they were.
  void discardAll();
  // Ends the run's files. With keep, and no file failed, each is finished and put in place: the
  // video first (told beforehand through beforeVideo, as it takes longest), and a video that
  // fails then drops the others. Otherwise the files that failed are closed to report why and
  // the others are dropped. Returns the errors, one line for each file that failed.
  std::vector<std::string> end(bool keep, const std::function<void()>& beforeVideo = {});
};

}  // namespace kv

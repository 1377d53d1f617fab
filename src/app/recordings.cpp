#include "app/recordings.h"

namespace kv {

bool Recordings::failed() const {
  return (wav && wav->failed()) || (trace && trace->failed()) || (video && video->failed());
}

std::string Recordings::error() const {
  if (wav && wav->failed()) return wav->error();
  if (trace && trace->failed()) return trace->error();
  return {};
}

void Recordings::discardAll() {
  if (wav) wav->discard();
  if (trace) trace->discard();
  if (video) video->discard();
}

std::vector<std::string> Recordings::end(bool keep, const std::function<void()>& beforeVideo) {
  std::vector<std::string> errors;
  // Flushed first, so that every error is known before any file is put in place.
  if (wav) wav->flush();
  if (trace) trace->flush();
  keep = keep && !failed();
  if (video) {
    if (keep) {
      if (beforeVideo) beforeVideo();
      std::string error = video->finish();
      if (!error.empty()) {
        errors.push_back(error);
        keep = false;
      }
    } else if (video->failed()) {
      errors.push_back(video->finish());
    } else {
      video->discard();
    }
  }
  auto finishOrDrop = [&](auto& writer) {
    if (!writer) return;
    if (keep || writer->failed()) {
      std::string error = writer->finish();
      if (!error.empty()) errors.push_back(error);
    } else {
      writer->discard();
    }
  };
  finishOrDrop(wav);
  finishOrDrop(trace);
  return errors;
}

}  // namespace kv

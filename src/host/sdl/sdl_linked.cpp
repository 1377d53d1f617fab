/*
 * Hands out SDL's own functions as an SdlAudio table, built once on the first call and kept for
 * the program's life.
 */
#include "host/sdl/sdl_audio.h"

namespace kv {

const SdlAudio& linkedSdlAudio() {
  static const SdlAudio sdl{&SDL_Init,
                            &SDL_InitSubSystem,
                            &SDL_Quit,
                            &SDL_SetHint,
                            &SDL_GetError,
                            &SDL_Delay,
                            &SDL_OpenAudioDevice,
                            &SDL_PauseAudioDevice,
                            &SDL_CloseAudioDevice};
  return sdl;
}

}  // namespace kv

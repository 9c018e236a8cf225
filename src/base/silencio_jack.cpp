#include "base/silencio_jack.h"

#if QUORVI_COM_JACK
#include <jack/jack.h>

#include <mutex>
#endif

namespace quorvi {

#if QUORVI_COM_JACK

namespace {

void calar(const char*) {}

std::mutex trava_silencio;
int silencios_ativos = 0;
void (*erro_antes)(const char*) = nullptr;
void (*info_antes)(const char*) = nullptr;

}  // namespace

SilencioJack::SilencioJack() {
  std::lock_guard trava(trava_silencio);
  if (silencios_ativos++ > 0) return;
  erro_antes = jack_error_callback;
  info_antes = jack_info_callback;
  jack_set_error_function(&calar);
  jack_set_info_function(&calar);
}

SilencioJack::~SilencioJack() {
  std::lock_guard trava(trava_silencio);
  if (--silencios_ativos > 0) return;
  // A library that set its own meanwhile keeps it: PortAudio does once it reaches a server.
  if (jack_error_callback == &calar) jack_set_error_function(erro_antes);
  if (jack_info_callback == &calar) jack_set_info_function(info_antes);
}

#else

SilencioJack::SilencioJack() = default;
SilencioJack::~SilencioJack() = default;

#endif

}  // namespace quorvi

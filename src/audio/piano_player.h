// The audio engine: voices with attack and release ramps, sustain, volume and the block mixer.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_backend.h"
#include "audio/conjunto_sons.h"
#include "audio/resampler.h"

namespace quorvi {

struct NotaAtiva {
  std::string nota;
  Frames data;
  long long pos = 0;
  bool liberando = false;
  long long liberacao_pos = 0;
  bool pendente_liberacao = false;
  double ganho = 1.0;
};

class PianoPlayer {
 public:
  // Opens and starts the output stream at once (conectar_dispositivo); its error passes out unchanged.
  // backend/resampler: the real ones when null.
  explicit PianoPlayer(ConjuntoSons sons, std::optional<int> dispositivo_saida = std::nullopt,
                       double volume_inicial = 1.0, std::shared_ptr<AudioBackend> backend = nullptr,
                       std::shared_ptr<const Resampler> resampler = nullptr);
  ~PianoPlayer();
  PianoPlayer(const PianoPlayer&) = delete;
  PianoPlayer& operator=(const PianoPlayer&) = delete;

  // GUI thread.
  void tocar(const std::string& nota, double ganho = 1.0);
  void soltar(const std::string& nota);
  void set_sustain(bool ativo);
  void set_volume(double volume);
  double obter_volume() const;
  std::optional<int> obter_dispositivo_saida() const;
  // Shutdown: stops and closes the running stream; errors are ignored.
  void fechar_stream();

  // Switches the output device (start-up: GUI thread; a user's switch: a connector worker).
  // token numbers a user's attempt so the window can abandon it; 0 for the start-up switch.
  void conectar_dispositivo(std::optional<int> indice_dispositivo, int token = 0);
  // The window gave up on the attempt with this token (time-out or cancel): once that switch has
  // ended, the engine plays on the device it used before it. Any thread.
  void abandonar_conexao(int token);

  // Audio thread(s).
  void callback(float* outdata, unsigned long frames, unsigned long status);

  AudioBackend& backend() const { return *_backend; }

  // The rest is written by the engine's owner helper.
 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
  std::shared_ptr<AudioBackend> _backend;
};

}  // namespace quorvi

// The audio engine: voices with attack and release ramps, sustain, volume and the block mixer.
// One class split by concern: piano_player.cpp (construction, voices, mixing),
// piano_player_conexao.cpp (attempts, conversion, swap) and piano_player_desfazer.cpp (abandoned
// switches and their undo).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "audio/audio_backend.h"
#include "audio/conjunto_sons.h"
#include "audio/resampler.h"

namespace quorvi {

// The switch was abandoned by the window (time-out or cancel); the previous device stays in use.
class ErroTrocaAbandonada : public std::runtime_error {
 public:
  ErroTrocaAbandonada() : std::runtime_error("A troca de dispositivo foi abandonada.") {}
};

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

  // The connector calls this on the GUI thread once the window has taken the switch's success:
  // from then on that switch can no longer be abandoned, and what was kept to undo it is dropped.
  void confirmar_conexao(int token);

  // Read-only views of the state, for the window's labels and for tests.
  int obter_sample_rate() const;
  int obter_attack_samples() const;
  int obter_release_samples() const;
  ConjuntoSons obter_sons() const;
  std::size_t num_notas_ativas() const;

 private:
  // One way of opening the output stream.
  struct Tentativa {
    std::optional<int> dispositivo;  // none: the library's default output device
    int taxa = 0;
    std::shared_ptr<const ExtraSettings> extra;
    std::optional<std::string> latency;  // none or "high"
  };
  // What a finished switch replaced, kept until the window has seen its success.
  struct EstadoAnterior {
    int token = 0;
    unsigned long long geracao = 0;  // the swap that this state would undo
    ConjuntoSons sons;
    int sample_rate = 0;
    int attack_samples = 0;
    int release_samples = 0;
    std::optional<int> dispositivo_saida;
    Tentativa tentativa;  // how the previous stream had been opened
  };

  // Envelope lengths for a rate: the product in double, truncated toward zero.
  static int _attack_para(int taxa) { return static_cast<int>(0.005 * taxa); }
  static int _release_para(int taxa) { return static_cast<int>(0.15 * taxa); }

  std::optional<int> _dispositivo_wasapi_padrao();
  std::vector<std::shared_ptr<const ExtraSettings>> _opcoes_extra_settings();
  std::optional<int> _taxa_padrao_do_dispositivo(std::optional<int> indice_dispositivo);
  double _latencia_alta_saida(std::optional<int> indice_dispositivo);
  struct SonsConvertidos {
    ConjuntoSons sons;
    int attack_samples = 0;
    int release_samples = 0;
  };
  SonsConvertidos _resamplear_sons(const ConjuntoSons& sons, int taxa_atual, int taxa_nova) const;
  // One attempt's swap; dispositivo_pedido is what dispositivo_saida becomes on success.
  void _trocar_stream(const Tentativa& tentativa, ConjuntoSons sons, int attack_samples, int release_samples,
                      std::optional<int> dispositivo_pedido, int token);
  bool _abandonada(int token) const;  // under lock
  void _reverter(EstadoAnterior anterior);
  void _mixar_voz(NotaAtiva& voz, unsigned long frames, bool& remover, const NotaAtiva* proxima);

  std::shared_ptr<AudioBackend> _backend;
  std::shared_ptr<const Resampler> _resampler;

  ConjuntoSons sons;
  int sample_rate;
  int attack_samples;
  int release_samples;
  std::vector<NotaAtiva> active_notes;
  mutable std::mutex lock;
  bool sustain_ativo = false;
  double volume;
  std::optional<int> dispositivo_saida;
  std::unique_ptr<StreamSaida> stream;

  // Working buffers of the audio thread, grown only when a larger block arrives.
  std::vector<float> _mix;

  // Only one switch works at a time; a second one waits for it.
  std::mutex _lock_troca;
  Tentativa _tentativa_atual;            // how the running stream was opened (under lock)
  unsigned long long _geracao = 0;       // counts the swaps (under lock)
  std::set<int> _abandonadas;            // tokens marked by the window (under lock)
  std::optional<EstadoAnterior> _anterior;  // undo of the last user switch (under lock)
  std::vector<std::thread> _reversoes;   // joined by the destructor (under lock)
};

}  // namespace quorvi

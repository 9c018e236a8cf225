// The audio engine: voices with attack and release ramps, sustain, volume and the block mixer.
// One class split by concern: piano_player.cpp (construction, voices, mixing),
// piano_player_conexao.cpp (attempts, conversion, swap) and piano_player_desfazer.cpp (abandoned
// switches and their undo).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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
  // Told, on an engine thread, when an abandoned switch could not be turned back: the attempt's
  // token and the device the engine goes on playing on (none: the system default).
  using AvisoTrocaMantida = std::function<void(int token, std::optional<int> dispositivo)>;
  // The window gave up on the attempt with this token (time-out or cancel): once that switch has
  // ended, the engine plays on the device it used before it, or, when that device can neither be
  // started nor opened again, stays where the switch left it and calls aviso. Any thread.
  void abandonar_conexao(int token, AvisoTrocaMantida aviso = nullptr);

  // Audio thread(s).
  void callback(float* outdata, unsigned long frames, unsigned long status);

  AudioBackend& backend() const { return *_backend; }

  // The connector calls this on the GUI thread once the window has taken the switch's success:
  // from then on that switch can no longer be abandoned, and what was kept to undo it (the
  // previous stream, stopped, and the previous set) is closed and freed on the engine's helper
  // thread.
  void confirmar_conexao(int token);

  // Read-only views of the state, for the window's labels and for tests.
  int obter_sample_rate() const;
  int obter_attack_samples() const;
  int obter_release_samples() const;
  ConjuntoSons obter_sons() const;  // waits for a switch under way
  std::size_t num_notas_ativas() const;

 private:
  // One way of opening the output stream.
  struct Tentativa {
    std::optional<int> dispositivo;  // none: the library's default output device
    int taxa = 0;
    std::shared_ptr<const ExtraSettings> extra;
    std::optional<std::string> latency;  // none or "high"
  };
  // The set the engine plays, the rate its frames are at and the envelope lengths for that rate:
  // a switch replaces the four together.
  struct SonsNaTaxa {
    ConjuntoSons sons;
    int sample_rate = 0;
    int attack_samples = 0;
    int release_samples = 0;
    // Swaps the sets' nodes, so nothing is allocated or freed (this runs under `lock`).
    friend void swap(SonsNaTaxa& a, SonsNaTaxa& b) noexcept {
      a.sons.swap(b.sons);
      std::swap(a.sample_rate, b.sample_rate);
      std::swap(a.attack_samples, b.attack_samples);
      std::swap(a.release_samples, b.release_samples);
    }
  };
  // What a finished switch replaced, kept until the window has seen its success.
  struct EstadoAnterior {
    int token = 0;
    unsigned long long geracao = 0;  // the swap that this state would undo
    SonsNaTaxa som;
    std::optional<int> dispositivo_saida;
    Tentativa tentativa;                  // how the previous stream had been opened
    std::unique_ptr<StreamSaida> stream;  // the previous stream, stopped; null when its stop failed
  };
  // What the swap of the streams handed over: the stream the engine played on, how it had been
  // opened, and the undo of an earlier switch that nobody confirmed.
  struct StreamSubstituido {
    std::unique_ptr<StreamSaida> stream;
    std::optional<int> dispositivo;
    Tentativa tentativa;
    unsigned long long geracao = 0;  // this swap's number
    std::optional<EstadoAnterior> nao_confirmado;
  };
  using Marcas = std::map<int, AvisoTrocaMantida>;

  // Envelope lengths for a rate: the product in double, truncated toward zero.
  static int _attack_para(int taxa) { return static_cast<int>(0.005 * taxa); }
  static int _release_para(int taxa) { return static_cast<int>(0.15 * taxa); }

  std::optional<int> _dispositivo_wasapi_padrao();
  std::vector<std::shared_ptr<const ExtraSettings>> _opcoes_extra_settings();
  std::optional<int> _taxa_padrao_do_dispositivo(std::optional<int> indice_dispositivo);
  double _latencia_alta_saida(std::optional<int> indice_dispositivo);
  SonsNaTaxa _resamplear_sons(const ConjuntoSons& sons, int taxa_atual, int taxa_nova) const;
  // The rates to try, in order: the current one, the device's own, 48000 and 44100 Hz.
  std::vector<int> _taxas_candidatas(std::optional<int> indice_dispositivo, int taxa_atual);
  // Every way of opening the device, in the order they are tried.
  std::vector<Tentativa> _tentativas(std::optional<int> indice_dispositivo, int taxa_atual);
  // One attempt: the set converted to its rate when needed, then the swap.
  void _tentar(const Tentativa& tentativa, std::optional<int> indice_dispositivo, int token);
  // One attempt's swap; `novo` is at the attempt's rate, and dispositivo_pedido is what
  // dispositivo_saida becomes on success.
  void _trocar_stream(const Tentativa& t, SonsNaTaxa novo, std::optional<int> dispositivo_pedido, int token);
  // The steps of a swap. Installs the attempt's set unless the attempt was abandoned; what it
  // replaced goes to antigo and retidos.
  bool _instalar_sons(SonsNaTaxa novo, int token, SonsNaTaxa& antigo, ConjuntoSons& retidos);
  // Puts back the set that _instalar_sons replaced; under lock.
  void _repor_sons(SonsNaTaxa& antigo);
  // Opens and starts the attempt's stream; on a failure the set in antigo is put back first.
  std::unique_ptr<StreamSaida> _abrir_e_iniciar(const Tentativa& tentativa, SonsNaTaxa& antigo);
  // Makes the new stream the engine's, or, when the attempt was abandoned meanwhile, puts the set
  // back, drops the new stream and returns nothing.
  std::optional<StreamSubstituido> _assumir_stream(const Tentativa& tentativa, std::unique_ptr<StreamSaida> novo,
                                                   SonsNaTaxa& antigo, std::optional<int> dispositivo_pedido,
                                                   int token);
  // Stops the stream the engine left; false (and kept in _sem_parada) when the stop fails.
  bool _parar_substituido(std::unique_ptr<StreamSaida>& stream);
  // Keeps what a user's switch replaced until the window confirms it; when the window gave up
  // meanwhile, undoes the switch at once and throws ErroTrocaAbandonada.
  void _guardar_para_desfazer(int token, StreamSubstituido substituido, SonsNaTaxa antigo);
  bool _abandonada(int token) const;  // under lock
  // Turns a swapped switch back; the caller holds _lock_troca.
  void _reverter(EstadoAnterior anterior, const AvisoTrocaMantida& aviso);
  // Closes a kept previous stream (the caller holds _lock_troca); the set goes with the state.
  static void _fechar_guardado(EstadoAnterior& anterior);
  // Stops a stream that leaves the engine and closes it; one whose stop fails is not closed but
  // kept in _sem_parada (dropping it would close it). The caller holds _lock_troca.
  void _parar_e_fechar(std::unique_ptr<StreamSaida> s);
  // Runs a task on the engine's helper thread: the closing of kept streams, large frees and undos,
  // which the GUI thread must not wait for.
  void _encaminhar(std::function<void()> tarefa);
  void _rodar_ajudante();
  void _mixar_voz(NotaAtiva& voz, unsigned long frames, bool& remover, const NotaAtiva* proxima);

  std::shared_ptr<AudioBackend> _backend;
  std::shared_ptr<const Resampler> _resampler;

  SonsNaTaxa som;
  std::vector<NotaAtiva> active_notes;
  mutable std::mutex lock;
  bool sustain_ativo = false;
  double volume;
  std::optional<int> dispositivo_saida;
  std::unique_ptr<StreamSaida> stream;

  // Working buffers of the audio thread, grown only when a larger block arrives.
  std::vector<float> _mix;

  // Nothing is allocated or freed under `lock`, which the callback takes: what leaves the state is
  // moved out and dies after it. A voice's frames are always held by a set the engine owns too
  // (som, _sons_retidos or _anterior), so the audio thread never drops the last reference.

  // Only one switch works at a time; a second one waits for it. Only a switch writes `som`, so
  // a holder of this lock may read the set without `lock`.
  mutable std::mutex _lock_troca;
  Tentativa _tentativa_atual;               // how the running stream was opened (under lock)
  unsigned long long _geracao = 0;          // counts the swaps (under lock)
  Marcas _abandonadas;                      // tokens marked by the window (under lock)
  std::optional<EstadoAnterior> _anterior;  // undo of the last user switch (under lock)
  // The set of a failed attempt whose voices still sound, kept until no voice is left (under lock).
  ConjuntoSons _sons_retidos;
  // Streams whose stop failed: never closed, kept for the engine's life (under _lock_troca).
  std::vector<std::unique_ptr<StreamSaida>> _sem_parada;

  // The helper thread, started at its first task and joined by the destructor.
  std::mutex _lock_ajudante;
  std::condition_variable _cv_ajudante;
  std::deque<std::function<void()>> _tarefas;
  bool _ajudante_encerrado = false;
  std::thread _ajudante;
};

}  // namespace quorvi

// A scripted AudioBackend for tests: any host-API and device table, failures on demand, opens that
// hang for a while, and streams whose callback the test calls itself with its own buffers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio_backend.h"

namespace quorvi::teste {

enum class Operacao { abrir, start, stop, close };

// A failure (or a delay) of one stream operation, for the streams whose parameters match.
struct RegraFalha {
  Operacao operacao = Operacao::abrir;
  std::optional<std::optional<int>> dispositivo;  // unset: any device; set to nullopt: the default device
  std::optional<int> taxa;                        // unset: any rate
  std::optional<bool> com_extra;                  // unset: with or without extra settings
  std::string mensagem = "Falha simulada";        // empty: the operation succeeds (after the delay)
  std::chrono::milliseconds atraso{0};            // an opening that hangs this long first
};

#ifdef _WIN32
class ExtraSettingsFalso : public ExtraSettings {
 public:
  std::string descricao() const override { return "WasapiSettings(exclusive=False, auto_convert=True)"; }
};
#endif

// What one stream went through. Shared, so the test can read it after the engine dropped the stream.
struct EstadoStreamFalso {
  int numero = 0;  // 1, 2, ... in opening order
  ParametrosStream parametros;
  bool tinha_extra = false;
  AudioCallback callback;
  bool iniciado = false, parado = false, fechado = false;
  std::mutex mutex;  // held while a block is mixed; stop() waits for it, as PortAudio's does

  // Runs one block like the output library's thread would. False when the stream is not running.
  bool bloco(float* saida, unsigned long frames, unsigned long status = 0) {
    std::lock_guard g(mutex);
    if (!iniciado || parado || fechado) return false;
    callback(saida, frames, status);
    return true;
  }
  bool rodando() {
    std::lock_guard g(mutex);
    return iniciado && !parado && !fechado;
  }
};

class AudioBackendFalso : public AudioBackend {
 public:
  // The tables, the WASAPI offer and the rules are set by the test before use.
  std::vector<HostApiInfo> apis{{"ALSA", 0}};
  std::vector<DispositivoInfo> devs{{"Saída falsa", 0, 2, 44100.0, 0.1}};
  std::optional<int> padrao = 0;
#ifdef _WIN32
  bool oferecer_wasapi = false;
#endif
  bool falhar_dispositivos = false;
  bool falhar_padrao = false;
  bool falhar_formato = false;            // the format check throws
  std::optional<int> falhar_host_api_em;  // host_api(i) throws from this index on; counting throws at 0
  std::vector<RegraFalha> regras;

  int contar_host_apis() override {
    if (falhar_host_api_em && *falhar_host_api_em == 0) throw ErroAudio("Falha simulada ao contar host APIs");
    return static_cast<int>(apis.size());
  }
  HostApiInfo host_api(int i) override {
    if (falhar_host_api_em && i >= *falhar_host_api_em) throw ErroAudio("Falha simulada ao ler host API");
    return apis.at(static_cast<std::size_t>(i));
  }
  std::vector<DispositivoInfo> dispositivos() override {
    if (falhar_dispositivos) throw ErroAudio("Falha simulada ao listar dispositivos");
    return devs;
  }
  std::optional<int> dispositivo_saida_padrao() override {
    if (falhar_padrao) throw ErroAudio("Falha simulada ao ler o dispositivo padrão");
    return padrao;
  }
  bool formato_suportado(const ParametrosStream& p) override {
    std::lock_guard g(_mutex);
    _formatos.push_back(p);
    if (falhar_formato) throw ErroAudio("Falha simulada na verificação de formato");
    return false;  // the answer must not matter
  }
#ifdef _WIN32
  std::unique_ptr<ExtraSettings> criar_wasapi_stream_info() override {
    if (!oferecer_wasapi) throw ErroAudio("WASAPI só existe no Windows.");
    return std::make_unique<ExtraSettingsFalso>();
  }
#endif

  std::unique_ptr<StreamSaida> abrir_stream(const ParametrosStream& p, AudioCallback cb) override {
    auto estado = std::make_shared<EstadoStreamFalso>();
    estado->parametros = p;
    estado->tinha_extra = p.extra != nullptr;
    estado->callback = std::move(cb);
    {
      std::lock_guard g(_mutex);
      _aberturas_iniciadas++;
      _registro.push_back("abrir " + descrever(p) + " inicio");
    }
    _cv.notify_all();
    const RegraFalha* regra = procurar(Operacao::abrir, *estado);
    if (regra && regra->atraso.count() > 0) std::this_thread::sleep_for(regra->atraso);
    {
      std::lock_guard g(_mutex);
      _registro.push_back("abrir " + descrever(p) + " fim");
    }
    if (regra && !regra->mensagem.empty()) throw ErroAudio(regra->mensagem);
    {
      std::lock_guard g(_mutex);
      estado->numero = static_cast<int>(_streams.size()) + 1;
      _streams.push_back(estado);
    }
    _cv.notify_all();
    return std::make_unique<StreamFalso>(*this, estado);
  }

  // ---- For the test to read and drive ----
  std::vector<std::shared_ptr<EstadoStreamFalso>> streams() {
    std::lock_guard g(_mutex);
    return _streams;
  }
  std::shared_ptr<EstadoStreamFalso> stream(int numero) {
    std::lock_guard g(_mutex);
    return numero >= 1 && numero <= static_cast<int>(_streams.size()) ? _streams[numero - 1] : nullptr;
  }
  // The stream that runs now (the newest one started and not stopped), or null.
  std::shared_ptr<EstadoStreamFalso> stream_rodando() {
    for (auto& s : [&] {
           auto v = streams();
           return std::vector(v.rbegin(), v.rend());
         }()) {
      if (s->rodando()) return s;
    }
    return nullptr;
  }
  std::vector<std::string> registro() {
    std::lock_guard g(_mutex);
    return _registro;
  }
  std::vector<ParametrosStream> formatos_consultados() {
    std::lock_guard g(_mutex);
    return _formatos;
  }
  // Waits until n openings have begun (an opening that hangs counts from its start).
  bool esperar_aberturas(int n, std::chrono::milliseconds limite = std::chrono::seconds(5)) {
    std::unique_lock g(_mutex);
    return _cv.wait_for(g, limite, [&] { return _aberturas_iniciadas >= n; });
  }
  int aberturas_iniciadas() {
    std::lock_guard g(_mutex);
    return _aberturas_iniciadas;
  }

  static std::string descrever(const ParametrosStream& p) {
    return "dispositivo=" + (p.dispositivo ? std::to_string(*p.dispositivo) : std::string("None")) +
           " taxa=" + std::to_string(p.taxa) + (p.extra ? " extra=" + p.extra->descricao() : std::string());
  }

 private:
  class StreamFalso : public StreamSaida {
   public:
    StreamFalso(AudioBackendFalso& b, std::shared_ptr<EstadoStreamFalso> e) : _b(b), _e(std::move(e)) {}
    // As PortAudio's stream does: one never closed is closed when it is dropped, running or not.
    ~StreamFalso() override {
      if (_fechamento_tentado) return;
      {
        std::lock_guard g(_b._mutex);
        _b._registro.push_back("close #" + std::to_string(_e->numero));
      }
      std::lock_guard g(_e->mutex);
      _e->fechado = true;
    }
    void start() override {
      operar(Operacao::start, [&] {
        _e->iniciado = true;
        _e->parado = false;  // a stopped stream can be started again
      });
    }
    void stop() override {
      operar(Operacao::stop, [&] { _e->parado = true; });
    }
    // A failed close leaves nothing for the destructor, as PortAudio's does.
    void close() override {
      _fechamento_tentado = true;
      operar(Operacao::close, [&] { _e->fechado = true; });
    }

   private:
    template <class F>
    void operar(Operacao op, F efeito) {
      static const char* nomes[] = {"abrir", "start", "stop", "close"};
      {
        std::lock_guard g(_b._mutex);
        _b._registro.push_back(std::string(nomes[static_cast<int>(op)]) + " #" + std::to_string(_e->numero));
      }
      if (const RegraFalha* r = _b.procurar(op, *_e); r && !r->mensagem.empty()) throw ErroAudio(r->mensagem);
      std::lock_guard g(_e->mutex);
      efeito();
    }
    AudioBackendFalso& _b;
    std::shared_ptr<EstadoStreamFalso> _e;
    bool _fechamento_tentado = false;
  };

  const RegraFalha* procurar(Operacao op, const EstadoStreamFalso& e) const {
    for (const RegraFalha& r : regras) {
      if (r.operacao != op) continue;
      if (r.dispositivo && *r.dispositivo != e.parametros.dispositivo) continue;
      if (r.taxa && *r.taxa != e.parametros.taxa) continue;
      if (r.com_extra && *r.com_extra != e.tinha_extra) continue;
      return &r;
    }
    return nullptr;
  }

  std::mutex _mutex;
  std::condition_variable _cv;
  int _aberturas_iniciadas = 0;
  std::vector<std::shared_ptr<EstadoStreamFalso>> _streams;
  std::vector<std::string> _registro;
  std::vector<ParametrosStream> _formatos;
};

}  // namespace quorvi::teste

// The scripted fake back-end behind a layer that injects one step's faults (failed openings and
// starts, failed stops, an opening or a stop that hangs until the test lets it go) under its own mutex, so
// the script can change while workers and reverts run. It also keeps what happened to every
// stream, and an "audio thread" that calls every running stream's callback as PortAudio would.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio_backend.h"
#include "audio_backend_falso.h"

namespace quorvi::teste {

// The faults of one step, for the streams opened on `alvo`.
struct Roteiro {
  bool ativo = false;
  std::optional<int> alvo;   // none: the default device
  int falhas_abrir = 0;      // the next n openings on alvo fail
  int falhas_start = 0;      // the next n starts on alvo fail
  bool falhar_stop = false;  // every stop fails (in a swap: the old stream's)
  bool travar = false;       // the next opening on alvo hangs until liberar()
  bool travar_stop = false;  // the next stop, of any stream, hangs until liberar() and then succeeds
};

// What one stream went through, as the engine saw it.
struct StreamVisto {
  std::shared_ptr<EstadoStreamFalso> estado;
  std::optional<int> dispositivo;
  int taxa = 0;
  bool iniciado = false, stop_tentado = false, stop_falhou = false, parado = false, fechado = false, destruido = false;
  std::thread::id fechado_em;  // the thread that called close()
  // PortAudio's wrapper closes a stream it destroys, so a destroyed stream no longer runs.
  bool rodando() const { return iniciado && !parado && !fechado && !destruido && !parada_falhou(); }
  // The engine keeps a stream whose stop failed, unclosed, for the rest of its life; what its
  // device does then is unknown, and such a stream is counted neither running nor held.
  bool parada_falhou() const { return stop_falhou; }
};

class BackendComFalhas : public AudioBackend {
 public:
  explicit BackendComFalhas(std::shared_ptr<AudioBackendFalso> falso) : _falso(std::move(falso)) {}
  ~BackendComFalhas() override { soltar_tudo(); }

  AudioBackendFalso& falso() { return *_falso; }

  void definir(Roteiro r) {
    std::lock_guard g(_m);
    _roteiro = r;
  }
  // Waits until an opening hangs (true) or the time runs out.
  bool esperar_travada(std::chrono::milliseconds limite) {
    std::unique_lock g(_m);
    return _cv.wait_for(g, limite, [&] { return _travada; });
  }
  // Ends the hang: the opening then fails (falhar) or goes on.
  void liberar(bool falhar) {
    std::lock_guard g(_m);
    _liberada = true;
    _falha_apos_travar = falhar;
    _cv.notify_all();
  }
  // No opening hangs any more, also later ones (teardown after a failed check).
  void soltar_tudo() {
    std::lock_guard g(_m);
    _fim = true;
    _cv.notify_all();
  }

  std::vector<std::shared_ptr<StreamVisto>> vistos() {
    std::lock_guard g(_m);
    return _vistos;
  }
  std::vector<std::shared_ptr<StreamVisto>> rodando() {
    std::lock_guard g(_m);
    std::vector<std::shared_ptr<StreamVisto>> r;
    for (const auto& v : _vistos) {
      if (v->rodando()) r.push_back(v);
    }
    return r;
  }
  // Streams the engine has not let go of: neither closed nor destroyed.
  int vivos() {
    std::lock_guard g(_m);
    int n = 0;
    for (const auto& v : _vistos) n += !v->fechado && !v->destruido && !v->parada_falhou();
    return n;
  }
  // Stream operations in progress on any thread.
  int ocupados() const { return _ocupados.load(); }

  // ---- AudioBackend, passed on to the fake ----
  int contar_host_apis() override { return _falso->contar_host_apis(); }
  HostApiInfo host_api(int i) override { return _falso->host_api(i); }
  std::vector<DispositivoInfo> dispositivos() override { return _falso->dispositivos(); }
  std::optional<int> dispositivo_saida_padrao() override { return _falso->dispositivo_saida_padrao(); }
  bool formato_suportado(const ParametrosStream& p) override { return _falso->formato_suportado(p); }
#ifdef _WIN32
  std::unique_ptr<ExtraSettings> criar_wasapi_stream_info() override { return _falso->criar_wasapi_stream_info(); }
#endif

  std::unique_ptr<StreamSaida> abrir_stream(const ParametrosStream& p, AudioCallback cb) override {
    Ocupado o(*this);
    {
      std::unique_lock g(_m);
      if (no_alvo(p.dispositivo)) {
        if (_roteiro.travar && !_fim) {
          _roteiro.travar = false;
          travar(g);
          if (_falha_apos_travar) throw ErroAudio("Falha simulada depois de travar");
        } else if (_roteiro.falhas_abrir > 0) {
          _roteiro.falhas_abrir--;
          throw ErroAudio("Falha simulada ao abrir");
        }
      }
    }
    // One opening of the fake at a time, so its newest stream is this one.
    std::lock_guard abrindo(_m_abrir);
    auto interno = _falso->abrir_stream(p, std::move(cb));
    auto visto = std::make_shared<StreamVisto>();
    visto->estado = _falso->streams().back();
    visto->dispositivo = p.dispositivo;
    visto->taxa = p.taxa;
    {
      std::lock_guard g(_m);
      _vistos.push_back(visto);
    }
    return std::make_unique<Stream>(*this, std::move(interno), visto);
  }

 private:
  struct Ocupado {
    explicit Ocupado(BackendComFalhas& b) : b(b) { b._ocupados++; }
    ~Ocupado() { b._ocupados--; }
    BackendComFalhas& b;
  };

  class Stream : public StreamSaida {
   public:
    Stream(BackendComFalhas& b, std::unique_ptr<StreamSaida> interno, std::shared_ptr<StreamVisto> v)
        : _b(b), _interno(std::move(interno)), _v(std::move(v)) {}
    ~Stream() override {
      Ocupado o(_b);
      bool fechar;
      {
        std::lock_guard g(_b._m);
        fechar = !_v->fechado;
        _v->destruido = true;
      }
      if (fechar) {
        try {
          _interno->close();
        } catch (...) {
        }
      }
    }
    void start() override {
      Ocupado o(_b);
      {
        std::lock_guard g(_b._m);
        if (_b.no_alvo(_v->dispositivo) && _b._roteiro.falhas_start > 0) {
          _b._roteiro.falhas_start--;
          throw ErroAudio("Falha simulada ao iniciar");
        }
      }
      _interno->start();
      std::lock_guard g(_b._m);
      _v->iniciado = true;
      _v->parado = false;  // a stopped stream can be started again
    }
    void stop() override {
      Ocupado o(_b);
      {
        std::unique_lock g(_b._m);
        _v->stop_tentado = true;
        if (_b._roteiro.ativo && _b._roteiro.falhar_stop) {
          _v->stop_falhou = true;
          throw ErroAudio("Falha simulada ao parar");
        }
        if (_b._roteiro.ativo && _b._roteiro.travar_stop && !_b._fim) {
          _b._roteiro.travar_stop = false;
          _b.travar(g);
        }
      }
      _interno->stop();  // waits for a block in progress, as PortAudio's does
      std::lock_guard g(_b._m);
      _v->parado = true;
    }
    void close() override {
      Ocupado o(_b);
      _interno->close();
      std::lock_guard g(_b._m);
      _v->fechado = true;
      _v->fechado_em = std::this_thread::get_id();
    }

   private:
    BackendComFalhas& _b;
    std::unique_ptr<StreamSaida> _interno;
    std::shared_ptr<StreamVisto> _v;
  };

  bool no_alvo(const std::optional<int>& d) const { return _roteiro.ativo && d == _roteiro.alvo; }  // under _m

  // Hangs (with _m released) until liberar() or soltar_tudo(); one hang at a time.
  void travar(std::unique_lock<std::mutex>& g) {
    _travada = true;
    _cv.notify_all();
    _cv.wait_for(g, std::chrono::seconds(60), [&] { return _liberada || _fim; });
    _travada = false;
    _liberada = false;
  }

  std::shared_ptr<AudioBackendFalso> _falso;
  std::mutex _m, _m_abrir;
  std::condition_variable _cv;
  Roteiro _roteiro;
  bool _travada = false, _liberada = false, _falha_apos_travar = false, _fim = false;
  std::vector<std::shared_ptr<StreamVisto>> _vistos;
  std::atomic<int> _ocupados{0};
};

// Calls the callback of every running stream, one small block after another, like the output
// library's threads; pausar() hands the streams to the test until retomar().
class ThreadAudio {
 public:
  explicit ThreadAudio(BackendComFalhas& b) : _b(b), _t([this] { rodar(); }) {}
  ~ThreadAudio() {
    {
      std::lock_guard g(_m);
      _fim = true;
    }
    _cv.notify_all();
    _t.join();
  }
  void pausar() {
    std::unique_lock g(_m);
    _pausa_pedida = true;
    _cv.wait(g, [&] { return _em_pausa; });
  }
  void retomar() {
    {
      std::lock_guard g(_m);
      _pausa_pedida = false;
    }
    _cv.notify_all();
  }
  long long blocos() const { return _blocos.load(); }
  bool viu_valor_invalido() const { return _invalido.load(); }
  std::thread::id id() const { return _t.get_id(); }

 private:
  void rodar() {
    std::vector<float> buffer(256 * 2);
    for (;;) {
      {
        std::unique_lock g(_m);
        if (_fim) return;
        if (_pausa_pedida) {
          _em_pausa = true;
          _cv.notify_all();
          _cv.wait(g, [&] { return !_pausa_pedida || _fim; });
          _em_pausa = false;
          if (_fim) return;
        }
      }
      for (const auto& v : _b.rodando()) {
        if (v->estado->bloco(buffer.data(), 256)) {
          _blocos++;
          for (float x : buffer) {
            if (!(x >= -1.0f && x <= 1.0f)) _invalido = true;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  BackendComFalhas& _b;
  std::mutex _m;
  std::condition_variable _cv;
  bool _pausa_pedida = false, _em_pausa = false, _fim = false;
  std::atomic<long long> _blocos{0};
  std::atomic<bool> _invalido{false};
  std::thread _t;  // last: starts once the rest is ready
};

}  // namespace quorvi::teste

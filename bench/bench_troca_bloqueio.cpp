// How long the audio callback waits for the engine lock while the output device is switched to
// another rate, with the real default pack: a switch that is confirmed (as after the window took
// its success) and one that is abandoned and undone (a time-out after the worker swapped).
//
//   bench_troca_bloqueio [pack folder] [Google Benchmark flags]
// The folder defaults to the build's bin/ (beside quorvi-piano).
//
// The streams are paced like an output library's: a thread per running stream calls the callback
// for 512 frames once per block period (10.7 ms at 48 kHz). A block seldom falls on the moment the
// lock is held, so a probe also calls the callback every 0.2 ms: its worst call is the worst wait
// to within that step. No voice sounds, so the time of a callback is its wait for the lock plus
// the filling of a silent block. The window's calls (confirm, abandon) are timed too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/carregar_sons.h"
#include "audio/piano_player.h"
#include "pasta_pacote.h"

namespace {

using namespace quorvi;
using Relogio = std::chrono::steady_clock;

constexpr unsigned long QUADROS = 512;

std::string g_pasta;

// The longest callback since the last zerar(), over every stream.
struct Medidor {
  std::atomic<long long> max_ns{0};
  std::atomic<long long> blocos{0};
  std::atomic<long long> acima_1ms{0};
  void zerar() {
    max_ns = 0;
    blocos = 0;
    acima_1ms = 0;
  }
  void registrar(long long ns) {
    long long atual = max_ns.load();
    while (ns > atual && !max_ns.compare_exchange_weak(atual, ns)) {
    }
    blocos++;
    if (ns > 1'000'000) acima_1ms++;
  }
};
Medidor g_medidor;  // the paced streams
Medidor g_sonda;    // the probe

// Calls the engine's callback every 0.2 ms from a thread of its own while it lives.
class Sonda {
 public:
  explicit Sonda(PianoPlayer& p) : _p(p), _t([this] { rodar(); }) {}
  ~Sonda() {
    _fim = true;
    _t.join();
  }

 private:
  void rodar() {
    std::vector<float> saida(2 * 64);
    while (!_fim) {
      const auto t0 = Relogio::now();
      _p.callback(saida.data(), 64, 0);
      g_sonda.registrar(std::chrono::duration_cast<std::chrono::nanoseconds>(Relogio::now() - t0).count());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  PianoPlayer& _p;
  std::atomic<bool> _fim{false};
  std::thread _t;
};

// Worst figures of one benchmark over its iterations.
struct Piores {
  long long blocos_ns = 0, blocos = 0, acima = 0, sonda_ns = 0, janela_ns = 0;
  void zerar_medidores() {
    g_medidor.zerar();
    g_sonda.zerar();
  }
  void somar() {
    blocos_ns = std::max(blocos_ns, g_medidor.max_ns.load());
    blocos += g_medidor.blocos;
    acima += g_medidor.acima_1ms;
    sonda_ns = std::max(sonda_ns, g_sonda.max_ns.load());
  }
  // Times one call on the window's thread.
  template <class F>
  void janela(F f) {
    const auto t0 = Relogio::now();
    f();
    janela_ns = std::max(
        janela_ns,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(Relogio::now() - t0).count()));
  }
};

class StreamCompassado : public StreamSaida {
 public:
  StreamCompassado(int taxa, AudioCallback cb) : _taxa(taxa), _cb(std::move(cb)) {}
  ~StreamCompassado() override { parar(); }
  void start() override {
    _parar = false;
    _thread = std::thread([this] { rodar(); });
  }
  void stop() override { parar(); }
  void close() override { parar(); }

 private:
  void parar() {
    _parar = true;
    if (_thread.joinable()) _thread.join();  // waits for the block in progress, as PortAudio does
  }
  void rodar() {
    std::vector<float> saida(2 * QUADROS);
    const auto periodo = std::chrono::nanoseconds(1'000'000'000LL * QUADROS / _taxa);
    auto proximo = Relogio::now();
    while (!_parar) {
      const auto t0 = Relogio::now();
      _cb(saida.data(), QUADROS, 0);
      g_medidor.registrar(std::chrono::duration_cast<std::chrono::nanoseconds>(Relogio::now() - t0).count());
      proximo += periodo;
      std::this_thread::sleep_until(proximo);
    }
  }
  int _taxa;
  AudioCallback _cb;
  std::atomic<bool> _parar{false};
  std::thread _thread;
};

// Device 0 takes only 44100 Hz, device 1 only 48000 Hz: every switch between them converts the set.
class BackendCompassado : public AudioBackend {
 public:
  int contar_host_apis() override { return 1; }
  HostApiInfo host_api(int) override { return {"ALSA", 0}; }
  std::vector<DispositivoInfo> dispositivos() override {
    return {{"Placa 44,1 kHz", 0, 2, 44100.0, 0.1}, {"Placa 48 kHz", 0, 2, 48000.0, 0.1}};
  }
  std::optional<int> dispositivo_saida_padrao() override { return 0; }
  bool formato_suportado(const ParametrosStream&) override { return true; }
  std::unique_ptr<StreamSaida> abrir_stream(const ParametrosStream& p, AudioCallback cb) override {
    const int aceita = p.dispositivo.value_or(0) == 0 ? 44100 : 48000;
    if (p.taxa != aceita) throw ErroAudio("Invalid sample rate");
    return std::make_unique<StreamCompassado>(p.taxa, std::move(cb));
  }
#ifdef _WIN32
  std::unique_ptr<ExtraSettings> criar_wasapi_stream_info() override { throw ErroAudio("sem WASAPI"); }
#endif
};

// A fresh load for each engine, handed over whole as at start-up: no other copy holds its frames.
ConjuntoSons pacote() { return carregar_sons_de(g_pasta); }

void esperar_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void reportar(benchmark::State& estado, const char* nome, const char* chamada, const Piores& p) {
  estado.counters["espera_max_ms"] = static_cast<double>(p.sonda_ns) / 1e6;
  estado.counters["bloco_max_ms"] = static_cast<double>(p.blocos_ns) / 1e6;
  estado.counters["janela_max_ms"] = static_cast<double>(p.janela_ns) / 1e6;
  std::printf(
      "%s: worst callback wait %.3f ms (probe); worst paced block %.3f ms over %lld blocks, %lld over 1 ms "
      "(a 512-frame block at 48 kHz lasts %.1f ms); window's %s %.3f ms\n",
      nome, static_cast<double>(p.sonda_ns) / 1e6, static_cast<double>(p.blocos_ns) / 1e6, p.blocos, p.acima,
      1000.0 * QUADROS / 48000, chamada, static_cast<double>(p.janela_ns) / 1e6);
  std::fflush(stdout);
}

// An engine on device 0 with the pack, its probe, and the worst figures; the streams run a while
// before the first measure.
struct Bancada {
  PianoPlayer player{pacote(), 0, 1.0, std::make_shared<BackendCompassado>()};
  Sonda sonda{player};
  Piores piores;
  Bancada() { esperar_ms(100); }
};

// A switch 44.1 -> 48 kHz, confirmed, then back, confirmed; the window's thread (this one)
// confirms, and the measure runs on a while after each confirmation.
void BM_troca_confirmada(benchmark::State& estado) {
  Bancada b;
  PianoPlayer& player = b.player;
  Piores& p = b.piores;
  int token = 0;
  for (auto _ : estado) {
    p.zerar_medidores();
    for (int destino : {1, 0}) {
      token += 2;
      player.conectar_dispositivo(destino, token);
      p.janela([&] { player.confirmar_conexao(token); });
      esperar_ms(300);
    }
    p.somar();
  }
  reportar(estado, "switch to another rate and confirm", "confirm", p);
}

// A switch 44.1 -> 48 kHz that the window abandons after it swapped: the engine turns it back.
void BM_troca_desfeita(benchmark::State& estado) {
  Bancada b;
  PianoPlayer& player = b.player;
  Piores& p = b.piores;
  int token = 1;
  for (auto _ : estado) {
    p.zerar_medidores();
    token += 2;
    player.conectar_dispositivo(1, token);
    p.janela([&] { player.abandonar_conexao(token); });
    const auto limite = Relogio::now() + std::chrono::seconds(30);
    while (player.obter_dispositivo_saida() != std::optional<int>(0) && Relogio::now() < limite) esperar_ms(1);
    if (player.obter_dispositivo_saida() != std::optional<int>(0)) {
      estado.SkipWithError("the switch was not undone");
      break;
    }
    esperar_ms(300);
    p.somar();
  }
  reportar(estado, "switch to another rate, abandoned and undone", "abandon", p);
}

BENCHMARK(BM_troca_confirmada)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_troca_desfeita)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  g_pasta = quorvi::pasta_do_pacote(argc, argv, args);
  std::printf("pack: %s/sons.dat\n", g_pasta.c_str());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The block mixer: nanoseconds per voice-frame and how many held voices fit in 10 % of one
// 512-frame block at 44.1 kHz, side by side with FluidSynth rendering as many held piano notes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if QUORVI_COM_FLUIDSYNTH
#include <fluidsynth.h>
#endif

#include "../tests/support/audio_backend_falso.h"
#include "audio/piano_player.h"

namespace {

using namespace quorvi;

constexpr unsigned long BLOCO = 512;
constexpr double ORCAMENTO_NS = 0.1 * BLOCO / 44100.0 * 1e9;  // 10 % of one block: 1.161 ms
constexpr int NOTAS = 84;
constexpr std::size_t QUADROS_POR_NOTA = 4 * 44100;  // 4 s per note
constexpr int ESCALONAMENTO = 32;                    // voices start over this many blocks

// The set is built once, on the first call, and every later engine starts from that same set. The
// first call comes from motor_com_vozes before the timed loop, so making the samples is never
// measured.
const ConjuntoSons& conjunto() {
  static const ConjuntoSons sons = [] {
    ConjuntoSons s;
    for (int n = 0; n < NOTAS; ++n) {
      auto v = std::make_shared<std::vector<float>>(2 * QUADROS_POR_NOTA);
      // Each note is a semitone above the last: n = 0 gives 32.7 Hz, n = 12 gives 65.4 Hz and n =
      // 83 about 3951 Hz.
      const double f = 32.7 * std::pow(2.0, n / 12.0);
      for (std::size_t i = 0; i < QUADROS_POR_NOTA; ++i) {
        // The decay leaves exp(-1.2), about 0.30 of the amplitude, at the end of the 4 s, so a
        // voice still has signal to mix in its last block.
        const float x = static_cast<float>(0.3 * std::sin(2 * M_PI * f * i / 44100.0) * std::exp(-0.3 * i / 44100.0));
        (*v)[2 * i] = x;
        (*v)[2 * i + 1] = -x;
      }
      // motor_com_vozes builds the same names, "n0" to "n83", so the two must change together.
      s["n" + std::to_string(n)] = {v, 44100};
    }
    return s;
  }();
  return sons;
}

// A fresh engine with n voices past their attack, started over ESCALONAMENTO blocks so that they
// read from different places of the samples, as held notes do.
std::unique_ptr<PianoPlayer> motor_com_vozes(int n, double ganho, std::vector<float>& saida) {
  auto backend = std::make_shared<teste::AudioBackendFalso>();
  auto p = std::make_unique<PianoPlayer>(conjunto(), std::nullopt, 1.0, backend);
  int tocadas = 0;
  for (int b = 0; b < ESCALONAMENTO; ++b) {
    // The target is cumulative, so rounding loses no voice: for n = 100 it is 3 after the first
    // block, 6 after the second and exactly 100 after the last.
    const int ate = static_cast<int>(static_cast<long long>(n) * (b + 1) / ESCALONAMENTO);
    // Beyond 84 voices the names come round again, so voice 84 plays "n0" once more.
    for (; tocadas < ate; ++tocadas) p->tocar("n" + std::to_string(tocadas % NOTAS), ganho);
    p->callback(saida.data(), BLOCO, 0);
  }
  return p;
}

void mixer(benchmark::State& state, double ganho) {
  const int n = static_cast<int>(state.range(0));
  std::vector<float> saida(2 * BLOCO);
  // A voice from the first block has 344 whole blocks of sample. Taking off the 32 of the start-up
  // and 2 spare leaves 310 timed blocks per engine, so no voice runs out of frames while it is
  // measured.
  const int blocos_por_motor = static_cast<int>(QUADROS_POR_NOTA / BLOCO) - ESCALONAMENTO - 2;
  std::unique_ptr<PianoPlayer> p = motor_com_vozes(n, ganho, saida);
  int usados = 0;
  for (auto _ : state) {
    if (usados == blocos_por_motor) {
      // Building the next engine plays 32 blocks of its own, which must stay out of the timing.
      state.PauseTiming();
      p = motor_com_vozes(n, ganho, saida);
      usados = 0;
      state.ResumeTiming();
    }
    p->callback(saida.data(), BLOCO, 0);
    benchmark::DoNotOptimize(saida.data());
    ++usados;
  }
  // Read after the last block: a count below n means that the run ended with fewer voices than its
  // argument says.
  state.counters["vozes"] = static_cast<double>(p->num_notas_ativas());
}

void BM_Mixer_ganho_1(benchmark::State& state) { mixer(state, 1.0); }
void BM_Mixer_ganho_0_8(benchmark::State& state) { mixer(state, 0.8); }
BENCHMARK(BM_Mixer_ganho_1)->Arg(100)->Arg(500)->Arg(1000)->Arg(1500)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mixer_ganho_0_8)->Arg(100)->Arg(500)->Arg(1000)->Arg(1500)->Arg(2000)->Unit(benchmark::kMicrosecond);

#if QUORVI_COM_FLUIDSYNTH
struct Fluid {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  int sfid = -1;
  explicit Fluid(int notas) {
    settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", 44100.0);
    // One note may take several voices, so there is room for four per note plus 64: 2000 notes ask
    // for 8064.
    fluid_settings_setint(settings, "synth.polyphony", std::min(65535, 4 * notas + 64));
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    // One core keeps the rendering on the calling thread, whose CPU time is what the summary
    // compares.
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_settings_setint(settings, "synth.midi-channels", 16);
    synth = new_fluid_synth(settings);
    sfid = fluid_synth_sfload(synth, "/usr/share/sounds/sf2/FluidR3_GM.sf2", 1);
    for (int c = 0; c < 16; ++c) {
      fluid_synth_set_channel_type(synth, c, CHANNEL_TYPE_MELODIC);
      fluid_synth_program_select(synth, c, sfid, 0, 0);  // Yamaha Grand Piano
    }
  }
  ~Fluid() {
    // The synth uses the settings, so it has to go first.
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
  }
  // n held notes: (channel, key) pairs so that no note-on ends another.
  void tocar(int n, bool ligar) {
    for (int i = 0; i < n; ++i) {
      // With 16 channels of 128 keys, up to 2048 notes get a pair of their own; note 1999 falls on
      // channel 15, key 79.
      const int canal = i / 128, tecla = i % 128;
      if (ligar) {
        fluid_synth_noteon(synth, canal, tecla, 100);
      } else {
        fluid_synth_noteoff(synth, canal, tecla);
      }
    }
  }
};

void BM_FluidSynth(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Fluid f(n);
  // A failed load leaves sfid negative. The skipped run is then left out by Coletor, and the
  // summary prints without the FluidSynth columns.
  if (f.sfid < 0) {
    state.SkipWithError("FluidR3_GM.sf2 not found");
    return;
  }
  std::vector<float> l(BLOCO), r(BLOCO);
  auto preparar = [&] {
    // The reset ends the held notes and drops the program choice, so the piano is selected again
    // before the notes restart.
    fluid_synth_system_reset(f.synth);
    for (int c = 0; c < 16; ++c) fluid_synth_program_select(f.synth, c, f.sfid, 0, 0);
    f.tocar(n, true);
    for (int b = 0; b < 4; ++b) fluid_synth_write_float(f.synth, BLOCO, l.data(), 0, 1, r.data(), 0, 1);
  };
  preparar();
  double vozes = fluid_synth_get_active_voice_count(f.synth);
  int usados = 0;
  for (auto _ : state) {
    // 200 blocks are about 2.3 s of sound; restarting the notes then keeps decayed ones from
    // making the later blocks cheaper.
    if (usados == 200) {
      state.PauseTiming();
      preparar();
      usados = 0;
      state.ResumeTiming();
    }
    fluid_synth_write_float(f.synth, BLOCO, l.data(), 0, 1, r.data(), 0, 1);
    benchmark::DoNotOptimize(l.data());
    ++usados;
  }
  state.counters["vozes"] = vozes;
}
BENCHMARK(BM_FluidSynth)->Arg(100)->Arg(500)->Arg(1000)->Arg(1500)->Arg(2000)->Unit(benchmark::kMicrosecond);
#endif

// Keeps the mean time of every run so the summary can set the two engines side by side.
class Coletor : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::map<long, double>> ns_por_bloco;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Skipped runs have no valid time, and aggregates such as mean or stddev would overwrite the
      // figure of a real run.
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const std::string nome = run.benchmark_name();
      const auto barra = nome.find('/');
      // The name must carry its argument after the slash: "BM_FluidSynth/500" is stored under
      // "BM_FluidSynth" with n = 500.
      const long n = std::stol(nome.substr(barra + 1));
      // The adjusted time is per iteration, in the unit of the benchmark. The factor holds only
      // while every benchmark here is registered in microseconds.
      ns_por_bloco[nome.substr(0, barra)][n] = run.GetAdjustedCPUTime() * 1e3;  // CPU µs -> ns
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Coletor coletor;
  benchmark::RunSpecifiedBenchmarks(&coletor);

  std::printf("\n(tempo de CPU da thread; ns por bloco de %lu quadros)\n", BLOCO);
  std::printf("Orçamento: 10 %% de um bloco de %lu quadros a 44100 Hz = %.0f ns\n", BLOCO, ORCAMENTO_NS);
  for (const char* nome : {"BM_Mixer_ganho_1", "BM_Mixer_ganho_0_8"}) {
    const auto& q = coletor.ns_por_bloco[nome];
    if (q.empty()) continue;
    std::printf("\n%s\n%8s %14s %16s %14s", nome, "notas", "ns/bloco", "ns/voz-quadro", "vozes/orçam.");
    // Without FluidSynth in the build, this lookup makes an empty entry and the extra columns are
    // left out. Adding to a std::map leaves the reference q valid.
    const auto& fl = coletor.ns_por_bloco["BM_FluidSynth"];
    if (!fl.empty())
      std::printf(" %18s %16s %14s %10s", "FluidSynth ns/bl.", "ns/nota-quadro", "notas/orçam.", "razão");
    std::printf("\n");
    for (const auto& [n, ns] : q) {
      const double por_quadro = ns / (static_cast<double>(n) * BLOCO);
      // The last column assumes that cost grows in step with the voices: 1000 voices in 500000 ns
      // are 0.977 ns per voice-frame, so about 2322 fit in the budget.
      std::printf("%8ld %14.0f %16.3f %14.0f", n, ns, por_quadro, ORCAMENTO_NS / (por_quadro * BLOCO));
      auto it = fl.find(n);
      if (it != fl.end()) {
        const double fl_quadro = it->second / (static_cast<double>(n) * BLOCO);
        // A ratio above 1 means that FluidSynth spends more per note-frame than the mixer does per
        // voice-frame.
        std::printf(" %18.0f %16.3f %14.0f %9.1fx", it->second, fl_quadro, ORCAMENTO_NS / (fl_quadro * BLOCO),
                    fl_quadro / por_quadro);
      }
      std::printf("\n");
    }
  }
  benchmark::Shutdown();
  return 0;
}

// Whole-set conversion 44.1 -> 48 kHz of a set the size of the default pack (84 notes, about
// 24 M frames per channel): the converter's pool on every hardware thread, on 8 and on 1, beside
// soxr converting the same frames as one stream on one thread.
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/resampler_soxr.h"
#include "base/tarefas_paralelas.h"

namespace {

using namespace quorvi;

constexpr int NOTAS = 84;
constexpr std::size_t QUADROS_TOTAIS = 24'000'000;

const ConjuntoSons& conjunto() {
  static const ConjuntoSons sons = [] {
    ConjuntoSons s;
    std::mt19937 rng(7);
    std::normal_distribution<float> ruido(0.0f, 0.01f);
    const std::size_t por_nota = QUADROS_TOTAIS / NOTAS;
    for (int n = 0; n < NOTAS; ++n) {
      auto v = std::make_shared<std::vector<float>>(2 * por_nota);
      const double f = 32.7 * std::pow(2.0, n / 12.0);
      for (std::size_t i = 0; i < por_nota; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        const float x = static_cast<float>(0.4 * std::sin(2 * M_PI * f * t) * std::exp(-0.4 * t));
        (*v)[2 * i] = x + ruido(rng);
        (*v)[2 * i + 1] = x + ruido(rng);
      }
      char nome[8];
      std::snprintf(nome, sizeof nome, "n%02d", n);
      s[nome] = {v, 44100};
    }
    return s;
  }();
  return sons;
}

// The set conversion as the engine runs it, on the given number of threads (0: one per hardware thread).
void BM_Conversao_pool(benchmark::State& state) {
  const auto& sons = conjunto();
  const ResamplerSoxr r(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ConjuntoSons c = r.converter_conjunto(sons, 44100, 48000);
    benchmark::DoNotOptimize(c);
  }
  state.counters["threads"] = static_cast<double>(state.range(0) ? state.range(0) : threads_para(sons.size()));
}

// The reference: soxr on the same frames joined into one stereo stream, one converter and one
// filter for all of them, fed in blocks as a stream is, into one buffer made beforehand.
void BM_Conversao_soxr_um_stream(benchmark::State& state) {
  const auto& sons = conjunto();
  std::vector<float> entrada;
  for (const auto& [nome, a] : sons) entrada.insert(entrada.end(), a.frames->begin(), a.frames->end());
  const std::size_t quadros = entrada.size() / 2;
  const std::size_t capacidade = quadros * 48000 / 44100 + 1024;
  constexpr std::size_t BLOCO = 8192;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t qualidade = soxr_quality_spec(SOXR_VHQ, 0);
  const soxr_runtime_spec_t execucao = soxr_runtime_spec(1);
  for (auto _ : state) {
    std::unique_ptr<float[]> saida(new float[2 * capacidade]);  // written by soxr only
    soxr_error_t erro = nullptr;
    soxr_t soxr = soxr_create(44100, 48000, 2, &erro, &io, &qualidade, &execucao);
    std::size_t usados = 0, feitos = 0;
    for (bool fim = false; !erro;) {
      fim = usados == quadros;
      std::size_t i = 0, o = 0;
      erro = soxr_process(soxr, fim ? nullptr : entrada.data() + 2 * usados, std::min(BLOCO, quadros - usados), &i,
                          saida.get() + 2 * feitos, std::min<std::size_t>(2 * BLOCO, capacidade - feitos), &o);
      usados += i;
      feitos += o;
      if (fim && o == 0) break;
    }
    soxr_delete(soxr);
    if (erro) state.SkipWithError(erro);
    benchmark::DoNotOptimize(saida.get());
  }
  state.counters["threads"] = 1;
}

// One conversion per repetition, repetitions of the four rows interleaved at random (scripts/bench
// asks for it), so that a busy moment of the machine weighs on every row alike.
double minimo(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void registrar(const char* nome, void (*corpo)(benchmark::State&), long threads) {
  benchmark::RegisterBenchmark(nome, corpo)
      ->Arg(threads)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(11)
      ->ComputeStatistics("min", minimo)
      ->ReportAggregatesOnly(true);
}

}  // namespace

int main(int argc, char** argv) {
  registrar("BM_Conversao_pool_threads_do_hardware", BM_Conversao_pool, 0);
  registrar("BM_Conversao_pool_8_threads", BM_Conversao_pool, 8);
  registrar("BM_Conversao_pool_1_thread", BM_Conversao_pool, 1);
  registrar("BM_Conversao_soxr_um_stream", BM_Conversao_soxr_um_stream, 1);
  benchmark::Initialize(&argc, argv);
  std::printf("Conjunto: %d notas, %zu quadros por canal\n", NOTAS, (QUADROS_TOTAIS / NOTAS) * NOTAS);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Whole-set conversion 44.1 -> 48 kHz of a set the size of the default pack (84 notes, about
// 24 M frames per channel), on the converter's thread pool and on one thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/resampler.h"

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
      s["n" + std::to_string(n)] = {v, 44100};
    }
    return s;
  }();
  return sons;
}

void BM_Conversao_pool(benchmark::State& state) {
  const auto& sons = conjunto();
  auto r = resampler_padrao();
  for (auto _ : state) {
    ConjuntoSons c = r->converter_conjunto(sons, 44100, 48000);
    benchmark::DoNotOptimize(c);
  }
  state.counters["threads"] = std::thread::hardware_concurrency();
}

void BM_Conversao_uma_thread(benchmark::State& state) {
  const auto& sons = conjunto();
  auto r = resampler_padrao();
  for (auto _ : state) {
    ConjuntoSons c;
    for (const auto& [nome, a] : sons) {
      c[nome] = {std::make_shared<const std::vector<float>>(r->converter(*a.frames, 44100, 48000)), 48000};
    }
    benchmark::DoNotOptimize(c);
  }
}

BENCHMARK(BM_Conversao_pool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Conversao_uma_thread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("Conjunto: %d notas, %zu quadros por canal\n", NOTAS, (QUADROS_TOTAIS / NOTAS) * NOTAS);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Cost of making the speech output and of one announcement with no speech server: both run on
// the window's thread, which only starts the speech worker and hands it the text.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "ui/anunciador.h"
#include "ui/speech_output.h"

namespace {

void BM_criar_saida_sem_servidor(benchmark::State& state) {
  setenv("SPEECHD_ADDRESS", "unix_socket:/nonexistent/quorvi-bench/speechd.sock", 1);
  for (auto _ : state) benchmark::DoNotOptimize(quorvi::criar_saida_acessivel());
  unsetenv("SPEECHD_ADDRESS");
}
BENCHMARK(BM_criar_saida_sem_servidor)->Unit(benchmark::kMicrosecond);

void BM_anunciador_sem_servidor(benchmark::State& state) {
  setenv("SPEECHD_ADDRESS", "unix_socket:/nonexistent/quorvi-bench/speechd.sock", 1);
  for (auto _ : state) {
    quorvi::Anunciador anunciador;
    anunciador.falar("Pedal ativado");
  }
  unsetenv("SPEECHD_ADDRESS");
}
BENCHMARK(BM_anunciador_sem_servidor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

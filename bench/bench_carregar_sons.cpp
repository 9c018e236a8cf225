// Load time of the default sample pack, by stage, and the process's peak memory.
//
//   bench_carregar_sons [pack folder] [--threads=N] [Google Benchmark flags]
// The folder defaults to the build's bin/ (beside quorvi-piano). --threads caps the threads of every
// load (default: as many as help); --threads=1 gives the one-thread figures.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/carregar_sons.h"
#include "pasta_pacote.h"

namespace {

std::string g_pasta;
std::size_t g_threads = 0;

// CPU time of the whole process (all threads, user + system), in seconds.
double cpu_processo() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long status_kb(const char* campo) {
  std::ifstream f("/proc/self/status");
  std::string linha;
  while (std::getline(f, linha)) {
    if (linha.rfind(campo, 0) == 0) return std::stol(linha.substr(std::strlen(campo)));
  }
  return -1;
}

void BM_carregar_sons(benchmark::State& estado) {
  for (auto _ : estado) {
    auto sons = quorvi::carregar_sons_de(g_pasta, *quorvi::resampler_padrao(), nullptr, g_threads);
    benchmark::DoNotOptimize(sons);
  }
}
BENCHMARK(BM_carregar_sons)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  g_pasta = quorvi::pasta_do_pacote(argc, argv, args);
  std::erase_if(args, [](const char* a) {
    if (std::strncmp(a, "--threads=", 10) != 0) return false;
    g_threads = std::stoul(a + 10);
    return true;
  });
  std::printf("pack: %s/sons.dat, %u hardware threads, loads on %s threads\n", g_pasta.c_str(),
              std::thread::hardware_concurrency(), g_threads ? std::to_string(g_threads).c_str() : "all");

  // The first load on a fresh process gives the peak memory figure.
  const long rss_antes = status_kb("VmRSS:");
  quorvi::EtapasCarga e;
  const double cpu_antes = cpu_processo();
  try {
    auto sons = quorvi::carregar_sons_de(g_pasta, *quorvi::resampler_padrao(), &e, g_threads);
    std::printf("notes: %zu\n", sons.size());
  } catch (const std::exception& erro) {
    std::fprintf(stderr, "%s\n(build with -DQUORVI_BUILD_PACK=ON to make the default pack)\n", erro.what());
    return 1;
  }
  const double cpu_carga = cpu_processo() - cpu_antes;
  const long pico = status_kb("VmHWM:");
  std::printf("pack file %.1f MB, ZIP %.1f MB, decoded samples %.1f MB (float)\n", e.bytes_pacote / 1e6,
              e.bytes_zip / 1e6, e.bytes_amostras / 1e6);
  std::printf("peak RSS %.1f MB (%.1f MB before the load) = %.2fx the decoded set\n", pico * 1024.0 / 1e6,
              rss_antes * 1024.0 / 1e6, pico * 1024.0 / static_cast<double>(e.bytes_amostras));

  auto imprimir = [](const char* titulo, const quorvi::EtapasCarga& m, int n) {
    const double total = (m.leitura + m.decifragem + m.abertura_zip + m.paralelo) / n;
    std::printf(
        "%s (ms): read %.1f | decrypt (base64+HMAC+AES) %.1f | open ZIP %.2f | unzip+decode wall %.1f on "
        "%zu threads [unzip CPU %.1f, decode CPU %.1f, resample CPU %.1f] | total %.1f\n",
        titulo, 1e3 * m.leitura / n, 1e3 * m.decifragem / n, 1e3 * m.abertura_zip / n, 1e3 * m.paralelo / n, m.threads,
        1e3 * m.descompressao / n, 1e3 * m.decodificacao / n, 1e3 * m.conversao / n, 1e3 * total);
  };
  imprimir("first load of the process", e, 1);
  std::printf("first load: %.1f ms of CPU over all threads (user + system)\n", 1e3 * cpu_carga);

  // Stage split, averaged over several warm loads.
  constexpr int N = 10;
  quorvi::EtapasCarga soma;
  for (int i = 0; i < N; ++i) {
    quorvi::EtapasCarga m;
    auto sons = quorvi::carregar_sons_de(g_pasta, *quorvi::resampler_padrao(), &m, g_threads);
    soma.leitura += m.leitura;
    soma.decifragem += m.decifragem;
    soma.abertura_zip += m.abertura_zip;
    soma.descompressao += m.descompressao;
    soma.decodificacao += m.decodificacao;
    soma.conversao += m.conversao;
    soma.paralelo += m.paralelo;
    soma.threads = m.threads;
  }
  imprimir("mean of 10 later loads", soma, N);
  std::fflush(stdout);

  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

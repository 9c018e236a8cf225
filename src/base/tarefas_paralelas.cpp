/*
 * Picks a worker count and runs one body on that many workers, the caller being worker 0. Each
 * worker keeps its exception in its own slot, so the slots need no lock and are read after the
 * joins.
 */
#include "base/tarefas_paralelas.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvi {

std::size_t threads_para(std::size_t n_tarefas, std::size_t limite) {
  // hardware_concurrency may return 0, and clamp needs an upper bound of at least 1.
  if (limite == 0) limite = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(n_tarefas, 1, limite);
}

void em_paralelo(std::size_t n_threads, const std::function<void(std::size_t)>& corpo) {
  n_threads = std::max<std::size_t>(1, n_threads);
  std::vector<std::exception_ptr> erros(n_threads);
  auto executar = [&](std::size_t t) {
    try {
      corpo(t);
    } catch (...) {
      erros[t] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(n_threads - 1);
  std::size_t t = 1;
  try {
    // If starting worker 2 of 4 throws, t stays at 2 and the caller runs 2 and 3.
    for (; t < n_threads; ++t) threads.emplace_back(executar, t);
  } catch (const std::system_error&) {
    // No thread to be had: the calling thread does the missing workers' share after its own.
  }
  executar(0);
  for (std::size_t resto = t; resto < n_threads; ++resto) executar(resto);
  for (auto& th : threads) th.join();
  for (auto& e : erros) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace quorvi

// Runs one body on several threads at once: the pack load, the set conversion and the token's
// base64 all split their work this way.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>

namespace quorvi {

// How many threads to use for `n_tarefas` pieces of work: `limite` (0: the hardware threads), but
// never more than the pieces, and at least one.
std::size_t threads_para(std::size_t n_tarefas, std::size_t limite = 0);

// Runs corpo(0) on the calling thread and corpo(1) … corpo(n_threads - 1) on threads of their own,
// and returns once every one has ended. An exception escaping a body is rethrown here after the
// join: the one of the lowest worker index.
void em_paralelo(std::size_t n_threads, const std::function<void(std::size_t trabalhador)>& corpo);

// Hands out 0 … n - 1 once each, in order, to whichever worker asks next.
class ProximoIndice {
 public:
  explicit ProximoIndice(std::size_t n) : _n(n) {}
  std::optional<std::size_t> pegar() {
    const std::size_t i = _proximo.fetch_add(1, std::memory_order_relaxed);
    if (i >= _n) return std::nullopt;
    return i;
  }

 private:
  const std::size_t _n;
  std::atomic<std::size_t> _proximo{0};
};

}  // namespace quorvi

// When the automatic player's steps are due, on a monotonic clock.
#pragma once

#include <chrono>
#include <functional>

namespace quorvi {

// Each step is due when the step before it is over as written, not when its timer happened to
// fire: a timer that fires late (or early) shortens (or lengthens) the next wait, so errors never
// add up over a song.
class AgendaPassos {
 public:
  using Instante = std::chrono::steady_clock::time_point;
  using Relogio = std::function<Instante()>;

  explicit AgendaPassos(Relogio relogio = &std::chrono::steady_clock::now);

  // The step taken now is due now: the schedule starts again from it.
  void recomecar();
  // The step that was due lasts duracao_ms: the next one is due after it. Returns the wait from
  // now until then in whole milliseconds, as the timer takes it (0 when that time has passed).
  int avancar(int duracao_ms);
  // When the next step is due.
  Instante prazo() const { return _prazo; }

 private:
  Relogio _relogio;
  Instante _prazo;
};

}  // namespace quorvi

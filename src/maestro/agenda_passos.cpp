#include "maestro/agenda_passos.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace quorvi {

AgendaPassos::AgendaPassos(Relogio relogio) : _relogio(std::move(relogio)), _prazo(_relogio()) {}

void AgendaPassos::recomecar() { _prazo = _relogio(); }

int AgendaPassos::avancar(int duracao_ms) {
  using std::chrono::milliseconds;
  const auto duracao = std::chrono::duration_cast<Instante::duration>(milliseconds(std::max(0, duracao_ms)));
  // A song of huge durations stops at the clock's end instead of wrapping round.
  _prazo = (Instante::max() - _prazo < duracao) ? Instante::max() : _prazo + duracao;
  const auto falta = _prazo - _relogio();
  if (falta <= Instante::duration::zero()) return 0;
  // The timer adds whole milliseconds to a finer clock and wakes on the next millisecond, so the
  // wait rounded down lands within a millisecond of the due time, either side.
  const auto espera = std::chrono::floor<milliseconds>(falta).count();
  return static_cast<int>(std::min<long long>(espera, std::numeric_limits<int>::max()));
}

}  // namespace quorvi

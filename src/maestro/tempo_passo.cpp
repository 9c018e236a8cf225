#include "maestro/tempo_passo.h"

#include <algorithm>
#include <limits>

namespace quorvi {

namespace {

int para_intervalo(long long ms) { return static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max())); }

}  // namespace

int tempo_nota_ms(long long duracao) {
  // Whole-number arithmetic, so that neither rounding nor overflow touches the result.
  const long long oitenta_e_cinco_por_cento = duracao / 100 * 85 + duracao % 100 * 85 / 100;
  return para_intervalo(std::max(40LL, oitenta_e_cinco_por_cento));
}

int tempo_pausa_ms(long long duracao) { return para_intervalo(std::max(50LL, duracao)); }

}  // namespace quorvi

#include "maestro/agenda_passos.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvi {
namespace {

TEST(AgendaPassos, DuracoesEnormesNaoDaoAVoltaNoRelogio) {
  // Thousands of the longest waits the timer takes add up past the clock's range: the due time
  // stays at its end, and the wait never wraps round to a short one.
  const AgendaPassos::Instante agora{};
  AgendaPassos agenda([&] { return agora; });
  constexpr int MAIOR = std::numeric_limits<int>::max();
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(agenda.avancar(MAIOR), MAIOR) << "step " << i;
  EXPECT_EQ(agenda.prazo(), AgendaPassos::Instante::max());
}

}  // namespace
}  // namespace quorvi

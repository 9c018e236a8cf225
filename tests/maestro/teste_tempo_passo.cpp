/*
 * Pins how written durations become timer intervals in milliseconds: notes are shortened to 85 %
 * and pauses kept whole, each with its own floor and both capped at the largest int.
 */
#include "maestro/tempo_passo.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvi {
namespace {

constexpr long long MAIOR = std::numeric_limits<long long>::max();
constexpr int MAIOR_INTERVALO = std::numeric_limits<int>::max();

TEST(MaestroTempo, NotaSoaOitentaECincoPorCentoComPisoDeQuarenta) {
  EXPECT_EQ(tempo_nota_ms(400), 340);
  // 85 % is 212.5, so the fraction is dropped and not rounded.
  EXPECT_EQ(tempo_nota_ms(250), 212);
  EXPECT_EQ(tempo_nota_ms(20), 40);
  EXPECT_EQ(tempo_nota_ms(47), 40);
  EXPECT_EQ(tempo_nota_ms(48), 40);  // 40.8
  EXPECT_EQ(tempo_nota_ms(49), 41);  // 41.65
  EXPECT_EQ(tempo_nota_ms(1), 40);
  EXPECT_EQ(tempo_nota_ms(1999), 1699);  // 1699.15
  // 85 % of these: 2147483646.65 and 2147483647.5, both intervals the timer still takes.
  EXPECT_EQ(tempo_nota_ms(2526451349), 2147483646);
  EXPECT_EQ(tempo_nota_ms(2526451350), MAIOR_INTERVALO);
  // 85 % is 2147483649.2, past the int range, so the cap applies.
  EXPECT_EQ(tempo_nota_ms(2526451352), MAIOR_INTERVALO);
}

TEST(MaestroTempo, PausaDuraOTempoEscritoComPisoDeCinquenta) {
  EXPECT_EQ(tempo_pausa_ms(200), 200);
  EXPECT_EQ(tempo_pausa_ms(20), 50);
  EXPECT_EQ(tempo_pausa_ms(50), 50);
  EXPECT_EQ(tempo_pausa_ms(51), 51);
}

TEST(MaestroTempo, DuracoesAlemDoTimerFicamNoMaiorIntervalo) {
  EXPECT_EQ(tempo_pausa_ms(MAIOR_INTERVALO), MAIOR_INTERVALO);
  EXPECT_EQ(tempo_pausa_ms(static_cast<long long>(MAIOR_INTERVALO) + 1), MAIOR_INTERVALO);
  EXPECT_EQ(tempo_pausa_ms(MAIOR), MAIOR_INTERVALO);
  // Multiplying this value by 85 in long long would overflow, so the cap cannot rely on that
  // product.
  EXPECT_EQ(tempo_nota_ms(MAIOR), MAIOR_INTERVALO);
}

}  // namespace
}  // namespace quorvi

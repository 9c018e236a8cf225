#include <gtest/gtest.h>

#include <climits>

#include "midi/ouvinte_midi.h"

namespace quorvi {
namespace {

TEST(ConversoesMidi, NomeDaNota) {
  const struct {
    int numero;
    const char* nome;
  } casos[] = {
      // clang-format off
      {60, "4c"},  {61, "4c#"}, {21, "0a"},   {108, "8c"}, {24, "1c"},   {107, "7b"},  {0, "-1c"},
      {11, "-1b"}, {127, "9g"}, {128, "9g#"}, {-1, "-2b"}, {-12, "-2c"}, {-13, "-3b"}, {143, "10b"},
      // Every int follows the same rule, to both ends of its range: INT_MIN = 12 × −178956971 + 4.
      {INT_MIN, "-178956972e"}, {INT_MIN + 1, "-178956972f"}, {INT_MIN + 4, "-178956972g#"},
      {INT_MIN + 8, "-178956971c"}, {INT_MAX, "178956969g"}, {INT_MAX - 7, "178956969c"},
      // clang-format on
  };
  for (const auto& c : casos) {
    EXPECT_EQ(midi_para_nome_nota(c.numero), QString::fromUtf8(c.nome)) << c.numero;
  }
}

TEST(ConversoesMidi, GanhoDaVelocidade) {
  EXPECT_EQ(velocidade_para_ganho(127), 1.0);
  EXPECT_EQ(velocidade_para_ganho(0), 0.15);
  EXPECT_EQ(velocidade_para_ganho(200), 1.0);
  EXPECT_EQ(velocidade_para_ganho(-3), 0.15);
  EXPECT_NEAR(velocidade_para_ganho(1), 0.1567, 1e-4);
  EXPECT_NEAR(velocidade_para_ganho(64), 0.5783, 1e-4);
  // Linear and rising over the whole range.
  for (int v = 1; v <= 127; ++v) EXPECT_LT(velocidade_para_ganho(v - 1), velocidade_para_ganho(v));
}

}  // namespace
}  // namespace quorvi

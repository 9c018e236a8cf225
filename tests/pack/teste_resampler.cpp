// The real converter: lengths, pitch, channel independence, whole sets on several threads, and the
// "not available" case.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/resampler.h"
#include "pacote_teste.h"

namespace quorvi {
namespace {

// Frequency estimated from upward zero crossings, away from the filter's edges.
double frequencia(const std::vector<float>& estereo, int canal, int taxa) {
  const std::size_t n = estereo.size() / 2;
  int cruzamentos = 0;
  std::size_t primeiro = 0, ultimo = 0;
  for (std::size_t i = n / 10; i + 1 < n - n / 10; ++i) {
    if (estereo[2 * i + canal] <= 0 && estereo[2 * (i + 1) + canal] > 0) {
      if (!cruzamentos) primeiro = i;
      ultimo = i;
      ++cruzamentos;
    }
  }
  return (cruzamentos - 1) * static_cast<double>(taxa) / static_cast<double>(ultimo - primeiro);
}

double pico(const std::vector<float>& estereo, int canal) {
  double m = 0;
  for (std::size_t i = canal; i < estereo.size(); i += 2) m = std::max(m, std::fabs(double{estereo[i]}));
  return m;
}

TEST(Resampler, ConvertsEachChannelKeepingPitchAndLength) {
  auto r = resampler_padrao();
  ASSERT_TRUE(r->disponivel());
  struct Caso {
    int de, para;
  };
  for (const Caso c : {Caso{48000, 44100}, Caso{44100, 48000}, Caso{22050, 44100}, Caso{96000, 44100}}) {
    const std::size_t quadros = static_cast<std::size_t>(c.de);  // one second
    std::vector<float> entrada = teste::seno(quadros, 2, c.de, 440.0);
    for (std::size_t i = 0; i < quadros; ++i) entrada[2 * i + 1] = 0.0f;  // right channel silent
    const auto saida = r->converter(entrada, c.de, c.para);
    EXPECT_NEAR(static_cast<double>(saida.size() / 2), quadros * double(c.para) / c.de, 2.0) << c.de << "->" << c.para;
    EXPECT_NEAR(frequencia(saida, 0, c.para), 440.0, 0.5) << c.de << "->" << c.para;
    EXPECT_NEAR(pico(saida, 0), 0.5, 0.01);
    EXPECT_LT(pico(saida, 1), 1e-6) << "a channel leaked into the other";
  }
  EXPECT_TRUE(r->converter({}, 48000, 44100).empty());
  const std::vector<float> curto = {0.1f, 0.2f, 0.3f, 0.4f};
  EXPECT_EQ(r->converter(curto, 44100, 44100), curto);
}

TEST(Resampler, ConvertsAWholeSetAcrossThreadsLikeOneByOne) {
  auto r = resampler_padrao();
  ConjuntoSons sons;
  for (int i = 0; i < 40; ++i) {
    const std::string nome = std::to_string(i / 12 + 1) + "n" + std::to_string(i % 12);
    const auto frames = teste::seno(static_cast<std::size_t>(2000 + 300 * i), 2, 44100, 100.0 + 20 * i);
    sons[nome] = Amostra{std::make_shared<const std::vector<float>>(frames), 12345 /* not consulted */};
  }
  sons["vazio"] = Amostra{std::make_shared<const std::vector<float>>(), 44100};
  const ConjuntoSons convertidos = r->converter_conjunto(sons, 44100, 48000);
  ASSERT_EQ(convertidos.size(), sons.size());
  for (const auto& [nome, amostra] : sons) {
    const auto& c = convertidos.at(nome);
    EXPECT_EQ(c.sample_rate, 48000);
    EXPECT_EQ(*c.frames, r->converter(*amostra.frames, 44100, 48000)) << nome;
    if (nome != "vazio") {
      EXPECT_EQ(amostra.sample_rate, 12345);  // the given set is left alone
    }
  }
}

class SemConversor : public Resampler {
 public:
  bool disponivel() const override { return false; }
};

TEST(Resampler, NotAvailableFailsBothWays) {
  SemConversor r;
  ConjuntoSons sons{{"4c", Amostra{std::make_shared<const std::vector<float>>(4, 0.0f), 44100}}};
  EXPECT_THROW(r.converter(*sons["4c"].frames, 44100, 48000), ConversorIndisponivel);
  EXPECT_THROW(r.converter_conjunto(sons, 44100, 48000), ConversorIndisponivel);
}

}  // namespace
}  // namespace quorvi

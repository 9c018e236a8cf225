// The real converter: lengths, pitch, channel independence, and the same frames as one-shot
// conversion of each channel, note by note and for whole sets on one thread and several.
#include <gtest/gtest.h>

#include <cmath>

#include <soxr.h>

#include "audio/resampler_soxr.h"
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
    EXPECT_NEAR(static_cast<double>(saida.size()) / 2, quadros * double(c.para) / c.de, 2.0) << c.de << "->" << c.para;
    EXPECT_NEAR(frequencia(saida, 0, c.para), 440.0, 0.5) << c.de << "->" << c.para;
    EXPECT_NEAR(pico(saida, 0), 0.5, 0.01);
    EXPECT_LT(pico(saida, 1), 1e-6) << "a channel leaked into the other";
  }
  EXPECT_TRUE(r->converter({}, 48000, 44100).empty());
  const std::vector<float> curto = {0.1f, 0.2f, 0.3f, 0.4f};
  EXPECT_EQ(r->converter(curto, 44100, 44100), curto);
}

// The conversion as it was first written: each channel on its own through soxr_oneshot.
std::vector<float> um_canal_por_vez(const std::vector<float>& estereo, int de, int para) {
  const std::size_t n = estereo.size() / 2;
  if (n == 0) return {};
  std::vector<float> canais[2];
  for (int c = 0; c < 2; ++c) {
    std::vector<float> entrada(n);
    for (std::size_t i = 0; i < n; ++i) entrada[i] = estereo[2 * i + c];
    canais[c].resize(static_cast<std::size_t>(std::ceil(n * static_cast<double>(para) / de)) + 16);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t qualidade = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t execucao = soxr_runtime_spec(1);
    std::size_t feitos = 0;
    EXPECT_EQ(soxr_oneshot(de, para, 1, entrada.data(), n, nullptr, canais[c].data(), canais[c].size(), &feitos, &io,
                           &qualidade, &execucao),
              nullptr);
    canais[c].resize(feitos);
  }
  std::vector<float> saida(2 * canais[0].size());
  for (std::size_t i = 0; i < canais[0].size(); ++i) {
    saida[2 * i] = canais[0][i];
    saida[2 * i + 1] = canais[1][i];
  }
  return saida;
}

// Notes of every length a converter must get right, converted alone and as a set on one thread
// (every note through the same cleared converter, the long ones first) and on several: sample for
// sample the frames of the one-shot conversion.
TEST(Resampler, SameFramesAsOneShotConversionOfEachChannel) {
  struct Par {
    int de, para;
  };
  // 0 and 1 frame; shorter than the filter; a short note; one block exactly; a long note of many blocks.
  const std::vector<std::size_t> comprimentos = {0, 1, 7, 4410, 8192, 250000};
  ConjuntoSons sons;
  for (std::size_t i = 0; i < comprimentos.size(); ++i) {
    auto frames = teste::seno(comprimentos[i], 2, 44100, 200.0 + 150.0 * static_cast<double>(i));
    for (std::size_t q = 0; q < comprimentos[i]; ++q) frames[2 * q + 1] *= -0.3f;  // channels told apart
    sons["n" + std::to_string(i)] = Amostra{std::make_shared<const std::vector<float>>(frames), 12345};
  }
  sons["nulo"] = Amostra{nullptr, 44100};
  const ResamplerSoxr uma_thread(1), tres_threads(3);
  for (const Par p : {Par{44100, 48000}, Par{48000, 44100}, Par{44100, 22050}, Par{22050, 44100}, Par{44100, 96000}}) {
    SCOPED_TRACE(std::to_string(p.de) + " -> " + std::to_string(p.para));
    const ConjuntoSons em_uma = uma_thread.converter_conjunto(sons, p.de, p.para);
    const ConjuntoSons em_tres = tres_threads.converter_conjunto(sons, p.de, p.para);
    ASSERT_EQ(em_uma.size(), sons.size());
    ASSERT_EQ(em_tres.size(), sons.size());
    for (const auto& [nome, amostra] : sons) {
      SCOPED_TRACE(nome);
      const std::vector<float> esperado =
          amostra.frames ? um_canal_por_vez(*amostra.frames, p.de, p.para) : std::vector<float>{};
      if (amostra.frames) {
        EXPECT_TRUE(uma_thread.converter(*amostra.frames, p.de, p.para) == esperado);
        EXPECT_EQ(amostra.sample_rate, 12345);  // the given set is left alone
      }
      for (const ConjuntoSons* c : {&em_uma, &em_tres}) {
        const Amostra& a = c->at(nome);
        EXPECT_EQ(a.sample_rate, p.para);
        ASSERT_TRUE(a.frames);
        EXPECT_EQ(a.frames->size(), esperado.size());
        EXPECT_TRUE(*a.frames == esperado);
      }
    }
  }
  // The same rate copies; a rate of zero fails, as one note alone does.
  EXPECT_EQ(*uma_thread.converter_conjunto(sons, 44100, 44100).at("n3").frames, *sons.at("n3").frames);
  EXPECT_THROW(tres_threads.converter_conjunto(sons, 0, 48000), std::invalid_argument);
  EXPECT_THROW(uma_thread.converter(*sons.at("n3").frames, 44100, 0), std::invalid_argument);
}

}  // namespace
}  // namespace quorvi

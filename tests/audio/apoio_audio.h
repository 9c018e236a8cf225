// Small helpers shared by the engine tests: sample sets and an engine on the fake back-end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/piano_player.h"
#include "audio_backend_falso.h"
#include "resampler_indisponivel.h"

namespace quorvi::teste {

inline Frames frames_constantes(std::size_t n, float esquerdo, float direito) {
  auto v = std::make_shared<std::vector<float>>(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    (*v)[2 * i] = esquerdo;
    (*v)[2 * i + 1] = direito;
  }
  return v;
}

inline ConjuntoSons conjunto_simples(std::size_t n = 100000, float valor = 0.5f, int taxa = 44100) {
  ConjuntoSons s;
  s["4c"] = {frames_constantes(n, valor, valor), taxa};
  s["4d"] = {frames_constantes(n, valor, -valor), taxa};
  return s;
}

// A resampler that keeps the frame count scaled by the ratio (sample values repeated), so tests
// can tell a converted set by its length without running the real filter.
class ResamplerFalso : public Resampler {
 public:
  bool disponivel() const override { return true; }
  std::vector<float> converter(const std::vector<float>& estereo, int de, int para) const override {
    const std::size_t n = estereo.size() / 2;
    const std::size_t m = static_cast<std::size_t>(static_cast<double>(n) * para / de);
    std::vector<float> r(2 * m);
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t k = std::min(n - 1, static_cast<std::size_t>(static_cast<double>(i) * de / para));
      r[2 * i] = estereo[2 * k];
      r[2 * i + 1] = estereo[2 * k + 1];
    }
    return r;
  }
  ConjuntoSons converter_conjunto(const ConjuntoSons& sons, int de, int para) const override {
    ConjuntoSons r;
    for (const auto& [nome, a] : sons) {
      r[nome] = {
          std::make_shared<const std::vector<float>>(a.frames ? converter(*a.frames, de, para) : std::vector<float>{}),
          para};
    }
    return r;
  }
};

struct MotorFalso {
  std::shared_ptr<AudioBackendFalso> backend = std::make_shared<AudioBackendFalso>();
  std::unique_ptr<PianoPlayer> player;

  explicit MotorFalso(ConjuntoSons sons = conjunto_simples(), double volume = 1.0,
                      std::shared_ptr<const Resampler> resampler = std::make_shared<ResamplerFalso>()) {
    player = std::make_unique<PianoPlayer>(std::move(sons), std::nullopt, volume, backend, std::move(resampler));
  }
  MotorFalso(std::shared_ptr<AudioBackendFalso> b, std::optional<int> dispositivo, ConjuntoSons sons,
             std::shared_ptr<const Resampler> resampler = std::make_shared<ResamplerFalso>())
      : backend(std::move(b)) {
    player = std::make_unique<PianoPlayer>(std::move(sons), dispositivo, 1.0, backend, std::move(resampler));
  }

  // One block through the running stream, as the output library would ask for it.
  std::vector<float> bloco(unsigned long frames = 512, unsigned long status = 0) {
    std::vector<float> saida(2 * frames, 123.0f);  // garbage: every sample must be written
    auto s = backend->stream_rodando();
    EXPECT_TRUE(s) << "no running stream";
    if (s) {
      EXPECT_TRUE(s->bloco(saida.data(), frames, status));
    }
    return saida;
  }
};

}  // namespace quorvi::teste

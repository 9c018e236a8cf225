// The converter on soxr: very high quality, each channel through the same filter on its own.
#pragma once

#include <cstddef>
#include <vector>

#include "audio/resampler.h"

namespace quorvi {

class ResamplerSoxr : public Resampler {
 public:
  // A whole set converts on up to max_threads threads; 0 takes one per hardware thread.
  explicit ResamplerSoxr(std::size_t max_threads = 0) : _max_threads(max_threads) {}

  bool disponivel() const override { return true; }
  std::vector<float> converter(const std::vector<float>& estereo, int taxa_de, int taxa_para) const override;
  // One converter per worker, cleared between its notes, and the longest notes handed out first.
  ConjuntoSons converter_conjunto(const ConjuntoSons& sons, int taxa_de, int taxa_para) const override;

 private:
  std::size_t _max_threads;
};

}  // namespace quorvi

// The converter as on a machine where it is not installed: every conversion fails to reach it.
#pragma once

#include <vector>

#include "audio/resampler.h"

namespace quorvi::teste {

class ResamplerIndisponivel : public Resampler {
 public:
  bool disponivel() const override { return false; }
  std::vector<float> converter(const std::vector<float>&, int, int) const override { falhar(); }
  ConjuntoSons converter_conjunto(const ConjuntoSons&, int, int) const override { falhar(); }

 private:
  [[noreturn]] static void falhar() { throw ConversorIndisponivel("libsoxr não encontrada"); }
};

}  // namespace quorvi::teste

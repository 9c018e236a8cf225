// Band-limited sample-rate conversion (soxr, very high quality), one channel at a time.
#pragma once

#include <memory>
#include <stdexcept>
#include <vector>

#include "audio/conjunto_sons.h"

namespace quorvi {

// How the user installs the converter; ends the messages that say it is missing.
inline constexpr const char* COMANDO_INSTALAR_CONVERSOR = "sudo apt-get install libsoxr0";
inline constexpr const char* MENSAGEM_CONVERSOR_INDISPONIVEL =
    "O conversor de taxa de amostragem (libsoxr) não está disponível.";

// The converter cannot be reached at run time.
class ConversorIndisponivel : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Resampler {
 public:
  virtual ~Resampler() = default;
  virtual bool disponivel() const;
  // Interleaved stereo frames from taxa_de to taxa_para. Throws ConversorIndisponivel when not available.
  virtual std::vector<float> converter(const std::vector<float>& estereo, int taxa_de, int taxa_para) const;
  // Every entry of sons from taxa_de (the stored rates are not consulted) to taxa_para, across notes
  // on a pool of threads; the result's entries carry taxa_para. Throws like converter().
  ConjuntoSons converter_conjunto(const ConjuntoSons& sons, int taxa_de, int taxa_para) const;
};

// The real converter.
std::shared_ptr<const Resampler> resampler_padrao();

}  // namespace quorvi

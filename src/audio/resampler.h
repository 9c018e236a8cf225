// The sample-rate converter behind a small interface: soxr for real (resampler_soxr.h), and in
// tests one that is not installed.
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
  // False when the converter cannot be reached; both conversions then throw ConversorIndisponivel.
  virtual bool disponivel() const = 0;
  // Interleaved stereo frames from taxa_de to taxa_para.
  virtual std::vector<float> converter(const std::vector<float>& estereo, int taxa_de, int taxa_para) const = 0;
  // Every entry of sons from taxa_de (the stored rates are not consulted) to taxa_para; the result's
  // entries carry taxa_para, and the given set is left alone. When notes fail, the error is that of
  // the first failing note in name order.
  virtual ConjuntoSons converter_conjunto(const ConjuntoSons& sons, int taxa_de, int taxa_para) const = 0;
};

// The real converter.
std::shared_ptr<const Resampler> resampler_padrao();

}  // namespace quorvi

// The sample pack from its decrypted plaintext: a ZIP archive of WAV entries, opened, listed and
// decoded in memory. Inputs of odd length are loaded as on a machine without the sample-rate
// converter, so both roads of a rate other than 44100 Hz are reached. A load either gives a set of
// two-channel 44100 Hz samples or fails with one of the loader's messages.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "../support/resampler_indisponivel.h"
#include "audio/carregar_sons.h"
#include "audio/resampler.h"
#include "base/constantes.h"

namespace {

const std::string PASTA = "/pacote-em-memoria";
const std::string CAMINHO = PASTA + "/sons.dat";

bool comeca(const std::string& texto, const std::string& inicio) { return texto.rfind(inicio, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  static const quorvi::teste::ResamplerIndisponivel sem_conversor;
  const bool com_conversor = tamanho % 2 == 0;
  const std::string texto(reinterpret_cast<const char*>(dados), tamanho);
  try {
    const quorvi::ConjuntoSons sons =
        quorvi::carregar_sons_do_texto(texto, PASTA, com_conversor ? *quorvi::resampler_padrao() : sem_conversor);
    if (sons.empty()) std::abort();
    for (const auto& [nome, amostra] : sons) {
      if (amostra.sample_rate != quorvi::SAMPLE_RATE_PADRAO || !amostra.frames || amostra.frames->size() % 2 != 0) {
        std::abort();
      }
    }
  } catch (const std::runtime_error& e) {
    const std::string m = e.what();
    const bool da_tabela =
        comeca(m, "Erro ao abrir o conteúdo de '" + CAMINHO + "': ") || comeca(m, "Erro ao ler o áudio de '") ||
        m == "Nenhum arquivo .snd foi encontrado na pasta '" + PASTA + "'." ||
        (!com_conversor && comeca(m, "'") && m.find("Hz. Instale o conversor com: ") != std::string::npos);
    // An error of the converter itself reaches the caller as it is.
    const bool do_conversor = com_conversor && comeca(m, "Erro na conversão de taxa de amostragem: ");
    if (!da_tabela && !do_conversor) std::abort();
  }
  return 0;
}

#include "ui/speech_output.h"

#include "base/constantes.h"
#include "ui/speech_dispatcher_output.h"

namespace quorvi {

std::unique_ptr<SpeechOutput> criar_saida_acessivel() {
  if (!ACESSIBILIDADE_DISPONIVEL) return nullptr;
  try {
    return std::make_unique<SpeechDispatcherOutput>();
  } catch (...) {
    // No worker could be started: speech stays off for this run.
    return nullptr;
  }
}

}  // namespace quorvi

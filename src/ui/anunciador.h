// Speaks state changes through the running screen reader, interrupting what it is saying. The real
// output speaks on a worker of its own, so falar never waits on the speech server.
#pragma once

#include <QString>

#include <memory>

#include "ui/speech_output.h"

namespace quorvi {

class Anunciador {
 public:
  // Without an output the real one is made (when the facility exists); a null result means silence.
  Anunciador();
  explicit Anunciador(std::unique_ptr<SpeechOutput> saida);
  void falar(const QString& texto);

 private:
  std::unique_ptr<SpeechOutput> _saida;
};

}  // namespace quorvi

// Speech through speech-dispatcher, the server that the Linux screen reader speaks through.
#pragma once

#include <memory>
#include <string>

#include "ui/speech_output.h"

namespace quorvi {

class SpeechDispatcherOutput : public SpeechOutput {
 public:
  // Connects to the running server (SPEECHD_ADDRESS, or the user's default socket); never starts
  // one. Throws when no server answers.
  SpeechDispatcherOutput();
  ~SpeechDispatcherOutput() override;
  SpeechDispatcherOutput(const SpeechDispatcherOutput&) = delete;
  SpeechDispatcherOutput& operator=(const SpeechDispatcherOutput&) = delete;

  // A broken connection is dropped and made again once, so a restarted server is found again.
  void falar(const std::string& texto, bool interromper) override;

 private:
  struct Conexao;
  std::unique_ptr<Conexao> _conexao;  // null after a failure, until the next call reconnects
};

}  // namespace quorvi

// Speech through speech-dispatcher, the server that the Linux screen reader speaks through.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ui/speech_output.h"

namespace quorvi {

// A worker thread of its own owns the connection: it connects on the first text, connects again
// after a failure (waiting longer after each failed attempt) and, for each text, cancels what this
// client is saying and then says it. falar only leaves the text for the worker, replacing one that
// still waits there, so a server that stops answering holds the worker and never the caller, and
// once it answers again only the newest text is spoken. Without a server every text is dropped.
class SpeechDispatcherOutput : public SpeechOutput {
 public:
  // How long the destructor waits for a worker that is inside a call to the server.
  static constexpr std::chrono::milliseconds ESPERA_ENCERRAR{500};
  // After a failed connection no new one is tried for this long, doubled after each failure up to
  // the maximum; texts handed over meanwhile are dropped.
  static constexpr std::chrono::milliseconds ESPERA_RECONEXAO_MINIMA{250};
  static constexpr std::chrono::milliseconds ESPERA_RECONEXAO_MAXIMA{8000};

  // Reads the server's address now (SPEECHD_ADDRESS, or the user's default socket) and starts the
  // worker; never starts a server. Throws when the address can't be read or no thread can start.
  SpeechDispatcherOutput();
  // Stops the worker; one still stuck on the server after ESPERA_ENCERRAR is left to end with the
  // process.
  ~SpeechDispatcherOutput() override;
  SpeechDispatcherOutput(const SpeechDispatcherOutput&) = delete;
  SpeechDispatcherOutput& operator=(const SpeechDispatcherOutput&) = delete;

  // Returns at once; never throws for the server's sake.
  void falar(const std::string& texto, bool interromper) override;

 private:
  struct Estado;
  class Trabalhador;
  std::shared_ptr<Estado> _estado;  // shared with the worker, which may outlive this object
  std::thread _trabalhador;
};

}  // namespace quorvi

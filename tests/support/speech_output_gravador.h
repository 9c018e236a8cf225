// A SpeechOutput that keeps every call, in order, for tests to read back.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ui/speech_output.h"

namespace quorvi::teste {

struct FalaGravada {
  std::string texto;
  bool interromper = false;
  bool operator==(const FalaGravada&) const = default;
};

// The calls are kept in a shared list so the test can still read it after the announcer
// has taken ownership of the recorder.
class SpeechOutputGravador : public SpeechOutput {
 public:
  using Lista = std::vector<FalaGravada>;

  SpeechOutputGravador() : _falas(std::make_shared<Lista>()) {}
  explicit SpeechOutputGravador(std::shared_ptr<Lista> falas) : _falas(std::move(falas)) {}

  void falar(const std::string& texto, bool interromper) override {
    _falas->push_back({texto, interromper});
    if (falhar) throw std::runtime_error("Falha simulada da fala.");
  }

  std::shared_ptr<Lista> falas() const { return _falas; }
  // Texts only, in order.
  std::vector<std::string> textos() const {
    std::vector<std::string> r;
    r.reserve(_falas->size());
    for (const auto& f : *_falas) r.push_back(f.texto);
    return r;
  }

  // When set, each call is recorded and then throws, to check that callers survive it.
  bool falhar = false;

 private:
  std::shared_ptr<Lista> _falas;
};

}  // namespace quorvi::teste

// Screen-reader speech behind a small interface: speech-dispatcher for real, a recorder in tests.
#pragma once

#include <memory>
#include <string>

namespace quorvi {

class SpeechOutput {
 public:
  virtual ~SpeechOutput() = default;
  // Speaks texto (UTF-8); interromper cuts off the speech in progress. May throw; the announcer ignores it.
  virtual void falar(const std::string& texto, bool interromper) = 0;
};

// The automatic output (speech-dispatcher); null when none can be made for this run.
std::unique_ptr<SpeechOutput> criar_saida_acessivel();

}  // namespace quorvi

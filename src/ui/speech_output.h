// Screen-reader speech behind a small interface: speech-dispatcher for real, a recorder in tests.
#pragma once

#include <memory>
#include <string>

namespace quorvi {

class SpeechOutput {
 public:
  virtual ~SpeechOutput() = default;
  // Hands texto (UTF-8) over to be spoken; interromper cuts off the speech in progress. Called on the
  // window's thread, so it must return at once, whatever the server does. May throw; the announcer
  // ignores it.
  virtual void falar(const std::string& texto, bool interromper) = 0;
};

// The automatic output (speech-dispatcher); null when this build has no speech or none can be made.
std::unique_ptr<SpeechOutput> criar_saida_acessivel();

}  // namespace quorvi

// The announcer over a recording output: what reaches the output, and that nothing escapes it.
#include <gtest/gtest.h>

#include "speech_output_gravador.h"
#include "ui/anunciador.h"

namespace quorvi {
namespace {

using teste::FalaGravada;
using teste::SpeechOutputGravador;

// The list is taken before the recorder moves into the announcer and is read afterwards. The two
// escaped bytes are the UTF-8 form of é, and true is the interrupt flag.
TEST(Anunciador, SpeaksEachTextInUtf8AlwaysInterrupting) {
  auto gravador = std::make_unique<SpeechOutputGravador>();
  auto falas = gravador->falas();
  Anunciador anunciador(std::move(gravador));

  anunciador.falar("Exibindo de C3 até B4");
  anunciador.falar("Pedal ativado");

  const std::vector<FalaGravada> esperado = {{"Exibindo de C3 at\xC3\xA9 B4", true}, {"Pedal ativado", true}};
  EXPECT_EQ(*falas, esperado);
}

TEST(Anunciador, WithoutOutputDoesNothing) {
  Anunciador anunciador(nullptr);
  EXPECT_NO_THROW(anunciador.falar("Volume 50 por cento"));
}

TEST(Anunciador, FailingOutputIsIgnoredAndTriedAgain) {
  auto gravador = std::make_unique<SpeechOutputGravador>();
  gravador->falhar = true;
  // The announcer takes ownership, so this pointer is valid while anunciador lives. The recorder
  // lists a text even when it fails, so all three entries show that no failure made the announcer
  // give up on its output.
  auto* bruto = gravador.get();
  Anunciador anunciador(std::move(gravador));

  EXPECT_NO_THROW(anunciador.falar("primeira"));
  EXPECT_NO_THROW(anunciador.falar("segunda"));
  bruto->falhar = false;
  anunciador.falar("terceira");

  EXPECT_EQ(bruto->textos(), (std::vector<std::string>{"primeira", "segunda", "terceira"}));
}

TEST(Anunciador, NonStandardExceptionsAreSwallowedToo) {
  // Throws an int, which a handler for std::exception alone would let through.
  struct Lanca : SpeechOutput {
    void falar(const std::string&, bool) override { throw 42; }
  };
  Anunciador anunciador(std::make_unique<Lanca>());
  EXPECT_NO_THROW(anunciador.falar("Pedal desativado"));
}

}  // namespace
}  // namespace quorvi

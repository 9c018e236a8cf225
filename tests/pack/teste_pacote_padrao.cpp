// The pack builder run as the build runs it, and the default pack that the build made.
#include <gtest/gtest.h>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <filesystem>

#include "audio/carregar_sons.h"
#include "base/constantes.h"
#include "pacote_teste.h"

namespace quorvi {
namespace {

namespace fs = std::filesystem;

// Checks the pack tool and its product from outside, through the same loader. One test writes WAV
// files to a temporary folder, runs the packer as a separate process and loads its result; the
// other loads the pack in the build's bin folder and is skipped when there is none. That second
// test derives the expected names from note numbers, then measures length, level and tail, and
// estimates the pitch of three notes by autocorrelation.
TEST(CriptografarSons, PacksTheWavFilesOfAFolder) {
  QTemporaryDir entrada, saida;
  const std::string pasta = entrada.path().toStdString();
  teste::gravar(pasta + "/4c.wav", teste::wav(teste::seno(441, 2, 44100, 440), 2, 44100));
  teste::gravar(pasta + "/4c#.WAV", teste::wav(teste::seno(100, 1, 44100, 440), 1, 44100));
  teste::gravar(pasta + "/leia.txt", "não é som");
  // A folder whose name ends like a sample must not become a third note.
  fs::create_directory(pasta + "/sub.wav");
  QProcess p;
  p.start(QString(QUORVI_BINARY_DIR) + "/tools/criptografar_sons/criptografar_sons",
          {entrada.path(), saida.path() + "/sons.dat"});
  ASSERT_TRUE(p.waitForFinished(60000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  const ConjuntoSons sons = carregar_sons_de(saida.path().toStdString());
  ASSERT_EQ(sons.size(), 2u);
  EXPECT_EQ(sons.at("4c").num_frames(), 441u);
  EXPECT_EQ(sons.at("4c#").num_frames(), 100u);
  EXPECT_FALSE(fs::exists(saida.path().toStdString() + "/sons.dat.tmp"));
}

// Takes a one-digit octave followed by the note name: "4" plus the table's first name gives (4 +
// 1) * 12 + 0 = 60. An unknown name gives -1.
int midi_de(const std::string& nome) {
  const int oitava = nome[0] - '0';
  for (std::size_t i = 0; i < NOTAS_CROMATICAS.size(); ++i) {
    if (nome.substr(1) == NOTAS_CROMATICAS[i]) return (oitava + 1) * 12 + static_cast<int>(i);
  }
  return -1;
}

// Period by autocorrelation of the left channel, refined between lags.
double frequencia_fundamental(const std::vector<float>& estereo, double f_min, double f_max) {
  // There is no bounds check: the sound must hold at least ini + n + lag_max + 1 frames.
  const std::size_t ini = 4410, n = 8192;  // 0.1 s in, past the attack
  auto corr = [&](std::size_t lag) {
    double s = 0;
    for (std::size_t i = 0; i < n; ++i) s += double{estereo[2 * (ini + i)]} * estereo[2 * (ini + i + lag)];
    return s;
  };
  // For 220 Hz, limits of 146.7 and 308 give lags 143 to 300: the period of about 200 fits, but
  // its double, which correlates as well, does not.
  const auto lag_min = static_cast<std::size_t>(44100 / f_max), lag_max = static_cast<std::size_t>(44100 / f_min);
  std::size_t melhor = lag_min;
  for (std::size_t l = lag_min; l <= lag_max; ++l) {
    if (corr(l) > corr(melhor)) melhor = l;
  }
  const double a = corr(melhor - 1), b = corr(melhor), c = corr(melhor + 1);
  // Vertex of the parabola through the three points: 8, 10, 9 moves the lag by +0.17.
  return 44100.0 / (static_cast<double>(melhor) + 0.5 * (a - c) / (a - 2 * b + c));
}

TEST(PacotePadrao, HoldsThe84NotesAsRenderedPiano) {
  const fs::path pasta = fs::path(QUORVI_BINARY_DIR) / "bin";
  if (!fs::exists(pasta / "sons.dat")) GTEST_SKIP() << "this build made no sample pack";
  const ConjuntoSons sons = carregar_sons_de(pasta.string());
  std::vector<std::string> esperado;
  for (int midi = 24; midi <= 107; ++midi) {
    esperado.push_back(std::to_string(midi / 12 - 1) +
                       std::string(NOTAS_CROMATICAS[static_cast<std::size_t>(midi % 12)]));
  }
  // The final comparison needs text order, the order in which the loaded set is walked.
  std::sort(esperado.begin(), esperado.end());
  std::vector<std::string> nomes;
  for (const auto& [nome, amostra] : sons) {
    nomes.push_back(nome);
    EXPECT_EQ(amostra.sample_rate, 44100);
    const double segundos = static_cast<double>(amostra.num_frames()) / 44100;
    // Held for about 3 s, then released; the highest strings fall silent before that.
    EXPECT_GT(segundos, midi_de(nome) < 84 ? 3.0 : 0.3) << nome;
    EXPECT_LE(segundos, 6.0) << nome;
    float pico = 0;
    for (float v : *amostra.frames) pico = std::max(pico, std::fabs(v));
    EXPECT_GT(pico, 0.05f) << nome;
    EXPECT_LE(pico, 1.0f) << nome;
    // The tail ends inaudible.
    const auto& f = *amostra.frames;
    // Frames are interleaved pairs, so this is the last left sample.
    EXPECT_LT(std::fabs(f[f.size() - 2]), 0.002f) << nome;
  }
  EXPECT_EQ(nomes, esperado);
  for (const auto& [nome, hz] :
       std::vector<std::pair<std::string, double>>{{"3a", 220.0}, {"4a", 440.0}, {"5a", 880.0}}) {
    EXPECT_NEAR(frequencia_fundamental(*sons.at(nome).frames, hz / 1.5, hz * 1.4), hz, hz * 0.03)
        << nome;  // within half a semitone
  }
}

}  // namespace
}  // namespace quorvi

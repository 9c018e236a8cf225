// A sample pack damaged on disk: cut, bit-flipped, under another key, a folder in its place,
// unreadable, and a valid token around a damaged archive. Every load either returns a whole set or
// fails with one message of the loader's table; none crashes.
#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include "arquivos_mutados.h"
#include "audio/carregar_sons.h"
#include "base/constantes.h"
#include "crypto/fernet.h"

namespace quorvi {
namespace {

namespace fs = std::filesystem;
using namespace robustez;

const std::string FIM_DECIFRAGEM = ". O arquivo pode estar corrompido ou não ter sido gerado com a chave certa.";

// The message of a failed load; empty when the load gave a set.
std::string falha(const std::string& pasta, ConjuntoSons* sons = nullptr) {
  try {
    ConjuntoSons r = carregar_sons_de(pasta);
    if (sons) *sons = std::move(r);
    return {};
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

bool comeca(const std::string& texto, const std::string& inicio) { return texto.rfind(inicio, 0) == 0; }
bool termina(const std::string& texto, const std::string& fim) {
  return texto.size() >= fim.size() && texto.compare(texto.size() - fim.size(), fim.size(), fim) == 0;
}

class PacoteMutado : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    pasta = fs::canonical(dir.path().toStdString()).string();
    caminho = pasta + "/sons.dat";
    plano = zip({{"4c.wav", wav(1, 44100, 64)}, {"4d.wav", wav(2, 44100, 48)}, {"sons/4e.wav", wav(1, 44100, 32)}});
    token = _fernet().encrypt(plano);
    gravar(caminho, token);
    ConjuntoSons sons;
    ASSERT_EQ(falha(pasta, &sons), "");
    ASSERT_EQ(sons.size(), 3u);
  }

  std::string decifragem(const std::string& texto_erro = "") const {
    return "Erro ao descriptografar '" + caminho + "': " + texto_erro + FIM_DECIFRAGEM;
  }

  // Of the table's messages, the one a damaged archive inside a good token may give; empty when the
  // load gave a whole set of two-channel 44100 Hz samples.
  std::string classe_de_falha_do_arquivo() const {
    ConjuntoSons sons;
    const std::string m = falha(pasta, &sons);
    if (m.empty()) {
      for (const auto& [nome, amostra] : sons) {
        if (amostra.sample_rate != SAMPLE_RATE_PADRAO || !amostra.frames || amostra.frames->size() % 2 != 0) {
          return "bad sample " + nome;
        }
      }
      return sons.empty() ? "empty set" : "";
    }
    if (comeca(m, "Erro ao abrir o conteúdo de '" + caminho + "': ")) return "archive";
    if (comeca(m, "Erro ao ler o áudio de '")) return "entry";
    if (m == "Nenhum arquivo .snd foi encontrado na pasta '" + pasta + "'.") return "empty";
    return "unexpected: " + m;
  }

  QTemporaryDir dir;
  std::string pasta, caminho, plano, token;
};

TEST_F(PacoteMutado, ACutTokenIsADecryptionError) {
  for (std::size_t n = 0; n < token.size(); ++n) {
    gravar(caminho, token.substr(0, n));
    EXPECT_EQ(falha(pasta), decifragem()) << "cut to " << n << " bytes";
  }
}

TEST_F(PacoteMutado, AFlippedBitIsADecryptionError) {
  // One bit of every byte, each byte's bit in turn.
  for (std::size_t i = 0; i < token.size(); ++i) {
    const int bit = static_cast<int>(i % 8);
    std::string mutado = token;
    mutado[i] = static_cast<char>(mutado[i] ^ (1 << bit));
    gravar(caminho, mutado);
    const std::string m = falha(pasta);
    // Only the unused low bits of the last base64 character leave the token's bytes unchanged.
    if (m.empty() && i + 4 >= token.size()) continue;
    EXPECT_EQ(m, decifragem()) << "byte " << i << " bit " << bit;
  }
}

TEST_F(PacoteMutado, AnotherKeyIsADecryptionError) {
  const Fernet outra("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  gravar(caminho, outra.encrypt(plano));
  EXPECT_EQ(falha(pasta), decifragem());
}

TEST_F(PacoteMutado, AFolderInItsPlaceIsTheMissingPack) {
  fs::remove(caminho);
  fs::create_directory(caminho);
  EXPECT_EQ(falha(pasta), "O arquivo '" + caminho +
                              "' não foi encontrado. Ele deve conter todos os samples de nota, gerado a partir dos "
                              ".wav com o script criptografar_sons.");
}

TEST_F(PacoteMutado, AnUnreadablePackIsADecryptionErrorWithTheReason) {
  fs::permissions(pasta, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  fs::permissions(caminho, fs::perms::none);
  auto conferir = [this] {
    const std::string m = falha(pasta);
    const std::string inicio = "Erro ao descriptografar '" + caminho + "': ";
    // The reason is the underlying error's text, so it is not empty here.
    return comeca(m, inicio) && termina(m, FIM_DECIFRAGEM) && m.size() > inicio.size() + FIM_DECIFRAGEM.size() ? 0 : 1;
  };
  if (!somos_root()) {
    EXPECT_EQ(conferir(), 0) << falha(pasta);
    return;
  }
  const int r = como_ninguem(conferir);
  if (r < 0) GTEST_SKIP() << "running as root and could not become nobody to test an unreadable pack";
  EXPECT_EQ(r, 0);
}

TEST_F(PacoteMutado, AGoodTokenAroundACutArchive) {
  std::set<std::string> vistas;
  for (std::size_t n = 0; n < plano.size(); ++n) {
    gravar(caminho, _fernet().encrypt(plano.substr(0, n)));
    const std::string c = classe_de_falha_do_arquivo();
    // A cut archive has lost its central directory: never a set, never an odd message.
    EXPECT_TRUE(c == "archive" || c == "entry") << "cut to " << n << ": " << c;
    vistas.insert(c);
  }
  EXPECT_TRUE(vistas.count("archive"));
}

TEST_F(PacoteMutado, AGoodTokenAroundABitFlippedArchive) {
  std::set<std::string> vistas;
  for (std::size_t i = 0; i < plano.size(); ++i) {
    const int bit = static_cast<int>(i % 8);
    std::string mutado = plano;
    mutado[i] = static_cast<char>(mutado[i] ^ (1 << bit));
    gravar(caminho, _fernet().encrypt(mutado));
    const std::string c = classe_de_falha_do_arquivo();
    EXPECT_TRUE(c.empty() || c == "archive" || c == "entry" || c == "empty")
        << "byte " << i << " bit " << bit << ": " << c;
    vistas.insert(c);
  }
  // A flip in a compressed sample is caught by the entry's checksum.
  EXPECT_TRUE(vistas.count("entry"));
  EXPECT_TRUE(vistas.count("archive"));
}

}  // namespace
}  // namespace quorvi

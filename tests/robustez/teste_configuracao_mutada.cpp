// A settings file damaged on disk in every way a disk or a user can damage it: every read gives the
// defaults (or, where the damage leaves the token's bytes as they were, the saved record) and never
// fails or crashes.
#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <filesystem>
#include <string>

#include "arquivos_mutados.h"
#include "base/constantes.h"
#include "crypto/fernet.h"
#include "settings/configuracao.h"

namespace quorvi {
namespace {

namespace fs = std::filesystem;
using namespace robustez;

bool mesma(const Configuracao& a, const Configuracao& b) {
  return a.sustain_fixo == b.sustain_fixo && a.volume == b.volume &&
         a.dispositivo_saida_nome == b.dispositivo_saida_nome;
}

class ConfiguracaoMutada : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pasta.isValid());
    caminho = pasta.filePath("piano_config.dat").toStdString();
    salvar_config_em(salva, caminho);
    token = ler(caminho);
    ASSERT_FALSE(token.empty());
    ASSERT_TRUE(mesma(carregar_config_de(caminho), salva));
  }

  QTemporaryDir pasta;
  std::string caminho;
  std::string token;
  const Configuracao salva{true, 0.35, "Alto-falantes (Realtek® Áudio)"};
};

TEST_F(ConfiguracaoMutada, CutAtAnyLengthGivesTheDefaults) {
  for (std::size_t n = 0; n < token.size(); ++n) {
    gravar(caminho, token.substr(0, n));
    EXPECT_TRUE(mesma(carregar_config_de(caminho), CONFIG_PADRAO)) << "cut to " << n << " bytes";
  }
  // A line break after the token, as an editor would leave it, is damage too.
  gravar(caminho, token + "\n");
  EXPECT_TRUE(mesma(carregar_config_de(caminho), CONFIG_PADRAO));
}

TEST_F(ConfiguracaoMutada, AnyFlippedBitGivesTheDefaultsOrTheSameRecord) {
  // Only a flip in the unused low bits of the last base64 character leaves the token's bytes as
  // they were; every other flip breaks the token.
  // One bit of every byte, each byte's bit in turn, and every bit of the last group.
  for (std::size_t i = 0; i < token.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      if (i + 4 < token.size() && bit != static_cast<int>(i % 8)) continue;
      std::string mutado = token;
      mutado[i] = static_cast<char>(mutado[i] ^ (1 << bit));
      gravar(caminho, mutado);
      const Configuracao lida = carregar_config_de(caminho);
      if (mesma(lida, salva)) {
        EXPECT_GE(i + 4, token.size()) << "byte " << i << " bit " << bit << " read back as the saved record";
      } else {
        EXPECT_TRUE(mesma(lida, CONFIG_PADRAO)) << "byte " << i << " bit " << bit;
      }
    }
  }
}

TEST_F(ConfiguracaoMutada, ATokenOfAnotherKeyGivesTheDefaults) {
  // A fixed key: the build key is random per tree, so the two never match.
  const Fernet outra("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  gravar(caminho, outra.encrypt(_fernet().decrypt(token)));
  EXPECT_TRUE(mesma(carregar_config_de(caminho), CONFIG_PADRAO));
}

TEST_F(ConfiguracaoMutada, AFolderInThePlaceOfTheFile) {
  fs::remove(caminho);
  fs::create_directory(caminho);
  fs::create_directory(caminho + "/dentro");
  EXPECT_TRUE(mesma(carregar_config_de(caminho), CONFIG_PADRAO));
  salvar_config_em(salva, caminho);  // fails silently
  EXPECT_TRUE(fs::is_directory(caminho));
  EXPECT_TRUE(mesma(carregar_config_de(caminho), CONFIG_PADRAO));
}

TEST_F(ConfiguracaoMutada, AnUnreadableFileGivesTheDefaults) {
  fs::permissions(pasta.path().toStdString(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                  fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(caminho, fs::perms::none);
  if (!somos_root()) {
    EXPECT_TRUE(mesma(carregar_config_de(caminho), CONFIG_PADRAO));
    return;
  }
  // Root reads the file whatever its mode; a child that has become "nobody" cannot.
  const std::string alvo = caminho;
  const int r = como_ninguem([&alvo] {
    const Configuracao lida = carregar_config_de(alvo);
    return mesma(lida, CONFIG_PADRAO) ? 0 : 1;
  });
  if (r < 0) GTEST_SKIP() << "running as root and could not become nobody to test an unreadable file";
  EXPECT_EQ(r, 0);
}

}  // namespace
}  // namespace quorvi

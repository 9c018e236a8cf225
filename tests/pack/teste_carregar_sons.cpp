// The sample pack loader: what it returns for each kind of entry, and each message of its failure
// table byte for byte, from small packs made in the test.
#include <gtest/gtest.h>
#include <QByteArray>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "../robustez/arquivos_mutados.h"
#include "audio/carregar_sons.h"
#include "base/constantes.h"
#include "crypto/fernet.h"
#include "pacote_teste.h"
#include "resampler_indisponivel.h"

namespace quorvi {
namespace {

namespace fs = std::filesystem;
using teste::EntradaZip;

// Decoder's own text for bytes it cannot open.
std::string erro_sndfile(const std::string& bytes) {
  teste::Buffer b{bytes};
  SF_VIRTUAL_IO vio{teste::b_len, teste::b_seek, teste::b_read, teste::b_write, teste::b_tell};
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&vio, SFM_READ, &info, &b);
  if (f) {
    sf_close(f);
    return "<opened>";
  }
  return sf_strerror(nullptr);
}

std::string texto_zip(int codigo) {
  zip_error_t e;
  zip_error_init_with_code(&e, codigo);
  std::string t = zip_error_strerror(&e);
  zip_error_fini(&e);
  return t;
}

class Pacote : public ::testing::Test {
 protected:
  QTemporaryDir pasta_temp;
  std::string pasta() const { return pasta_temp.path().toStdString(); }
  std::string caminho() const { return pasta() + "/sons.dat"; }
  void gravar_zip(const std::vector<EntradaZip>& entradas) {
    teste::gravar(caminho(), _fernet().encrypt(teste::zip(entradas)));
  }
  // The message of the load's error, and that it wraps a lower error when `aninhado`.
  std::string falha(const Resampler& r = *resampler_padrao(), bool* aninhado = nullptr) {
    try {
      carregar_sons_de(pasta(), r);
    } catch (const std::runtime_error& e) {
      if (aninhado) {
        *aninhado = false;
        try {
          std::rethrow_if_nested(e);
        } catch (...) {
          *aninhado = true;
        }
      }
      return e.what();
    }
    ADD_FAILURE() << "the load succeeded";
    return {};
  }
};

const std::string BOM_WAV = teste::wav(teste::seno(100, 2, 44100, 440), 2, 44100);

TEST_F(Pacote, MissingPack) {
  const std::string esperado = "O arquivo '" + caminho() +
                               "' não foi encontrado. Ele deve conter todos os samples de nota, gerado a partir dos "
                               ".wav com o script criptografar_sons.";
  EXPECT_EQ(falha(), esperado);
  fs::create_directory(caminho());
  EXPECT_EQ(falha(), esperado);
}

TEST_F(Pacote, WrongKeyOrDamagedToken) {
  const std::string esperado = "Erro ao descriptografar '" + caminho() +
                               "': . O arquivo pode estar corrompido ou não ter sido gerado com a chave certa.";
  const std::string plano = teste::zip({{"4c.wav", BOM_WAV}});
  Fernet outra("4KBrn3QTYEDqh5ORMdf7BYtQ6XOCNyHK0nWVUGeRgCs=");
  const std::string token = _fernet().encrypt(plano);
  std::vector<std::string> ruins = {outra.encrypt(plano), "", token.substr(0, token.size() / 2), token + "\n"};
  for (std::size_t pos : {std::size_t{0}, std::size_t{12}, std::size_t{30}, token.size() / 2, token.size() - 5}) {
    std::string t = token;
    t[pos] = t[pos] == 'Q' ? 'R' : 'Q';
    ruins.push_back(t);
  }
  for (const auto& ruim : ruins) {
    teste::gravar(caminho(), ruim);
    bool aninhado = false;
    EXPECT_EQ(falha(*resampler_padrao(), &aninhado), esperado);
    EXPECT_TRUE(aninhado);
  }
}

TEST_F(Pacote, AnUnreadablePackCarriesTheSystemsText) {
  gravar_zip({{"4c.wav", BOM_WAV}});
  fs::permissions(pasta(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(caminho(), fs::perms::none);
  const std::string esperado = "Erro ao descriptografar '" + caminho() +
                               "': " + std::generic_category().message(EACCES) +
                               ". O arquivo pode estar corrompido ou não ter sido gerado com a chave certa.";
  auto conferir = [&] {
    const std::string m = falha();
    if (m == esperado) return 0;
    std::fprintf(stderr, "got: %s\n", m.c_str());
    return 1;
  };
  if (!robustez::somos_root()) {
    EXPECT_EQ(conferir(), 0);
    return;
  }
  // Root reads any file whatever its mode.
  const int r = robustez::como_ninguem(conferir);
  if (r < 0) GTEST_SKIP() << "running as root and could not become nobody";
  EXPECT_EQ(r, 0);
}

TEST_F(Pacote, PlaintextNotAnArchive) {
  for (const std::string& plano : {std::string("isto não é um zip"), std::string()}) {
    teste::gravar(caminho(), _fernet().encrypt(plano));
    bool aninhado = false;
    EXPECT_EQ(falha(*resampler_padrao(), &aninhado),
              "Erro ao abrir o conteúdo de '" + caminho() + "': " + texto_zip(ZIP_ER_NOZIP));
    EXPECT_TRUE(aninhado);
  }
}

TEST_F(Pacote, NoSampleInTheArchive) {
  const std::string esperado = "Nenhum arquivo .snd foi encontrado na pasta '" + pasta() + "'.";
  for (const auto& entradas : std::vector<std::vector<EntradaZip>>{
           {},
           {{"readme.txt", "leia"}, {"sons/", ""}, {"4c.wav.txt", BOM_WAV}, {"wav", BOM_WAV}},
       }) {
    gravar_zip(entradas);
    EXPECT_EQ(falha(), esperado);
  }
}

TEST_F(Pacote, ADamagedEntryEndsTheLoadWithItsName) {
  // Many good entries, so the workers run ahead; the first bad one in sorted order is named.
  std::vector<EntradaZip> entradas;
  for (int oitava = 1; oitava <= 7; ++oitava) {
    for (const char* nota : {"c", "d", "e", "f", "g", "a", "b"}) {
      entradas.push_back({std::to_string(oitava) + nota + ".wav", BOM_WAV});
    }
  }
  const std::string lixo = "RIFF....isto não é áudio";
  entradas.push_back({"sons/5e.wav", lixo});
  entradas.push_back({"7z.wav", lixo});
  entradas.push_back({"sons/6c.wav", teste::wav(teste::seno(10, 1, 48000, 1), 1, 48000)});
  gravar_zip(entradas);
  for (int vez = 0; vez < 5; ++vez) {
    bool aninhado = false;
    EXPECT_EQ(falha(*resampler_padrao(), &aninhado), "Erro ao ler o áudio de '7z.wav': " + erro_sndfile(lixo));
    EXPECT_TRUE(aninhado);
  }
  // Without a converter the rate error of sons/6c.wav would come later in order than 7z.wav.
  EXPECT_EQ(falha(teste::ResamplerIndisponivel{}), "Erro ao ler o áudio de '7z.wav': " + erro_sndfile(lixo));
}

TEST_F(Pacote, ACorruptCompressedEntryIsAnEntryError) {
  const std::string dados = teste::wav(teste::seno(20000, 2, 44100, 440), 2, 44100);
  std::string arquivo = teste::zip({{"4c.wav", dados}});
  // Flip bytes in the middle of the compressed data: inflate or the CRC check fails.
  arquivo[arquivo.size() / 2] ^= 0x55;
  arquivo[arquivo.size() / 2 + 1] ^= 0x55;
  teste::gravar(caminho(), _fernet().encrypt(arquivo));
  const std::string msg = falha();
  const std::string prefixo = "Erro ao ler o áudio de '4c.wav': ";
  EXPECT_EQ(msg.substr(0, prefixo.size()), prefixo);
  EXPECT_TRUE(msg == prefixo + texto_zip(ZIP_ER_CRC) || msg == prefixo + texto_zip(ZIP_ER_COMPRESSED_DATA) ||
              msg.rfind(prefixo + texto_zip(ZIP_ER_ZLIB).substr(0, 10), 0) == 0)
      << msg;
}

TEST_F(Pacote, OtherRateWithoutConverter) {
  gravar_zip({{"4c.wav", BOM_WAV}, {"x/4d.wav", teste::wav(teste::seno(480, 2, 48000, 440), 2, 48000)}});
  bool aninhado = false;
  EXPECT_EQ(falha(teste::ResamplerIndisponivel{}, &aninhado),
            "'x/4d.wav' está em 48000Hz, mas o piano trabalha em 44100Hz. Instale o conversor com: "
            "sudo apt-get install libsoxr0");
  EXPECT_TRUE(aninhado);
  // A pack all at 44100 Hz needs no converter.
  gravar_zip({{"4c.wav", BOM_WAV}});
  EXPECT_EQ(carregar_sons_de(pasta(), teste::ResamplerIndisponivel{}).size(), 1u);
}

TEST_F(Pacote, EntriesNamesAndChannels) {
  const auto mono = teste::seno(300, 1, 44100, 440);
  const auto quatro = teste::seno(200, 4, 44100, 300);
  const auto flutuante = teste::seno(250, 2, 44100, 500, 1.25);  // float keeps values past full scale
  gravar_zip({
      {"readme.txt", "não é som"},
      {"sons/", ""},
      {"4c.wav", teste::wav(teste::seno(100, 2, 44100, 200), 2, 44100)},
      {"x/4c.wav", teste::wav(teste::seno(150, 2, 44100, 200), 2, 44100)},
      {"Sons/4C.WAV", BOM_WAV},
      {"a\\b\\4d.Wav", BOM_WAV},
      {"4c.old.wav", BOM_WAV},
      {"5c.wav", teste::wav(mono, 1, 44100, SF_FORMAT_FLOAT)},
      {"5d.wav", teste::wav(quatro, 4, 44100, SF_FORMAT_FLOAT)},
      {"5e.wav", teste::wav(flutuante, 2, 44100, SF_FORMAT_FLOAT)},
      {"6c.wav", teste::wav({}, 2, 44100)},
      {"6d.wav", teste::wav(teste::seno(4800, 2, 48000, 440), 2, 48000)},
  });
  EtapasCarga etapas;
  const ConjuntoSons sons = carregar_sons_de(pasta(), *resampler_padrao(), &etapas);
  std::vector<std::string> nomes;
  for (const auto& [nome, amostra] : sons) {
    nomes.push_back(nome);
    EXPECT_EQ(amostra.sample_rate, 44100) << nome;
    ASSERT_TRUE(amostra.frames) << nome;
  }
  EXPECT_EQ(nomes, (std::vector<std::string>{"4C", "4c", "4c.old", "4d", "5c", "5d", "5e", "6c", "6d"}));
  EXPECT_EQ(sons.at("4c").num_frames(), 150u);  // x/4c.wav sorts after 4c.wav and wins
  const auto& m = *sons.at("5c").frames;
  ASSERT_EQ(m.size(), 600u);
  for (std::size_t i = 0; i < 300; ++i) {
    ASSERT_EQ(m[2 * i], mono[i]);
    ASSERT_EQ(m[2 * i + 1], mono[i]);
  }
  const auto& q = *sons.at("5d").frames;
  ASSERT_EQ(q.size(), 400u);
  for (std::size_t i = 0; i < 200; ++i) {
    ASSERT_EQ(q[2 * i], quatro[4 * i]);
    ASSERT_EQ(q[2 * i + 1], quatro[4 * i + 1]);
  }
  EXPECT_EQ(*sons.at("5e").frames, flutuante);
  EXPECT_EQ(sons.at("6c").num_frames(), 0u);
  EXPECT_NEAR(static_cast<double>(sons.at("6d").num_frames()), 4410.0, 2.0);
  const auto& convertido = *sons.at("6d").frames;
  EXPECT_NE(convertido[2 * 2000], convertido[2 * 2000 + 1]);  // two channels kept apart
  EXPECT_EQ(etapas.bytes_pacote, fs::file_size(caminho()));
}

// Stored entries are read in place in the plaintext and their pages given back as they are decoded;
// the set must be the one the same archive gives from an ordinary buffer. Large enough for the
// token to span several pieces of the parallel decryption.
TEST_F(Pacote, AStoredPackGivesTheSameSetAsItsPlaintextInABuffer) {
  std::vector<EntradaZip> entradas;
  for (int i = 0; i < 12; ++i) {
    const int canais = i % 3 == 0 ? 1 : 2;
    entradas.push_back({"sons/" + std::to_string(i % 7 + 1) + "c" + std::to_string(i) + ".wav",
                        teste::wav(teste::seno(40000 + 997 * i, canais, 44100, 110.0 * (i + 1)), canais, 44100,
                                   i % 2 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16)});
  }
  entradas.push_back({"leia.txt", std::string(5000, 'x')});
  const std::string plano = teste::zip(entradas, ZIP_CM_STORE);
  ASSERT_GT(plano.size(), 2u << 20);
  teste::gravar(caminho(), _fernet().encrypt(plano));
  const ConjuntoSons esperado = carregar_sons_do_texto(plano, pasta());
  for (std::size_t threads : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    const ConjuntoSons sons = carregar_sons_de(pasta(), *resampler_padrao(), nullptr, threads);
    ASSERT_EQ(sons.size(), esperado.size()) << threads;
    for (const auto& [nome, amostra] : esperado) {
      ASSERT_TRUE(sons.count(nome)) << nome;
      EXPECT_EQ(*sons.at(nome).frames, *amostra.frames) << nome << ", " << threads << " threads";
    }
  }
}

// The plaintext of a token whose MAC does not match is never handed to the archive reader, even
// when it decrypts to a good archive: the MAC is checked before anything of it is used.
TEST_F(Pacote, ATokenWithABadMacNeverReachesTheZipReader) {
  const std::string plano =
      teste::zip({{"4c.wav", teste::wav(teste::seno(400000, 2, 44100, 440), 2, 44100)}}, ZIP_CM_STORE);
  const std::string token = _fernet().encrypt(plano);
  teste::gravar(caminho(), token);
  std::size_t antes = textos_entregues_ao_zip();
  EXPECT_EQ(carregar_sons_de(pasta()).size(), 1u);
  EXPECT_EQ(textos_entregues_ao_zip(), antes + 1);  // the counter sees a good token get there

  QByteArray bruto = QByteArray::fromBase64(QByteArray::fromStdString(token), QByteArray::Base64UrlEncoding);
  const std::string esperado = "Erro ao descriptografar '" + caminho() +
                               "': . O arquivo pode estar corrompido ou não ter sido gerado com a chave certa.";
  // The MAC's first and last byte, and a ciphertext byte far from the end.
  for (qsizetype pos : {bruto.size() - 32, bruto.size() - 1, qsizetype{1000}}) {
    QByteArray ruim = bruto;
    ruim[pos] = static_cast<char>(ruim[pos] ^ 0x01);
    teste::gravar(caminho(), ruim.toBase64(QByteArray::Base64UrlEncoding).toStdString());
    for (std::size_t threads : {std::size_t{0}, std::size_t{1}}) {
      antes = textos_entregues_ao_zip();
      try {
        carregar_sons_de(pasta(), *resampler_padrao(), nullptr, threads);
        ADD_FAILURE() << "loaded with a bad MAC, byte " << pos;
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), esperado) << pos;
      }
      EXPECT_EQ(textos_entregues_ao_zip(), antes) << "byte " << pos << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace quorvi

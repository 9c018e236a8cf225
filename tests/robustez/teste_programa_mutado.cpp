// The real program started beside damaged files. With a damaged pack it shows the one start-up box
// with the loader's message and waits there (it has not crashed); with a damaged settings file it
// goes on past the settings, neither crashing nor rewriting the file.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <grp.h>
#include <unistd.h>

#include "arquivos_mutados.h"
#include "audio/carregar_sons.h"
#include "base/constantes.h"
#include "crypto/fernet.h"
#include "esperar_eventos.h"
#include "settings/configuracao.h"
#include "vigia_pasta.h"

namespace quorvi {
namespace {

namespace fs = std::filesystem;
using namespace robustez;

QString ler_texto(const QString& caminho) {
  QFile f(caminho);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

const fs::perms ABERTA = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                         fs::perms::others_exec;

// A private copy of the program in a folder of its own, with the files a case puts beside it.
class ProgramaMutado : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    pasta = fs::canonical(dir.path().toStdString()).string();
    fs::permissions(pasta, ABERTA);
    programa = QString::fromStdString(pasta + "/quorvi-piano");
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVI_BINARY_DIR "/bin/quorvi-piano"), programa));
    registro = QString::fromStdString(pasta + "/caixas.txt");
    // Writable by the unprivileged user some cases run the program as.
    gravar(registro.toStdString(), "");
    fs::permissions(registro.toStdString(), fs::perms::all);
    plano = zip({{"4c.wav", wav(1, 44100, 64)}, {"4d.wav", wav(2, 44100, 48)}});
  }

  void TearDown() override {
    if (processo.state() != QProcess::NotRunning) {
      processo.kill();
      processo.waitForFinished(5000);
    }
  }

  // Starts the program and waits for the first box it logs, up to the time-out; the box's text.
  QString iniciar_e_esperar_caixa(int tempo_ms, bool como_ninguem_ = false) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QUORVI_REGISTRO_CAIXAS", registro);
    processo.setProcessEnvironment(env);
    processo.setWorkingDirectory(QDir::tempPath());
    if (como_ninguem_) {
      processo.setChildProcessModifier([] {
        const gid_t grupo = NINGUEM;
        if (::setgroups(1, &grupo) != 0 || ::setgid(NINGUEM) != 0 || ::setuid(NINGUEM) != 0) ::_exit(126);
      });
    }
    processo.start(programa, {});
    if (!processo.waitForStarted(5000)) return {};
    teste::esperar_sem_eventos(
        [&] { return ler_texto(registro).endsWith("\n---\n") || processo.state() != QProcess::Running; }, tempo_ms,
        20000);
    return ler_texto(registro);
  }

  // The pack's box for the loader's own message on this folder.
  QString caixa_do_pacote(const std::string& mensagem) const {
    return QStringLiteral("Erro ao carregar os sons\nNão foi possível carregar os samples do piano:\n\n") +
           QString::fromStdString(mensagem) + "\n---\n";
  }

  std::string mensagem_do_carregador() const {
    try {
      carregar_sons_de(pasta);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  QTemporaryDir dir;
  std::string pasta, plano;
  QString programa, registro;
  QProcess processo;
};

TEST_F(ProgramaMutado, ADamagedPackShowsItsBoxAndWaitsThere) {
  struct Caso {
    const char* nome;
    std::function<void(const std::string& sons)> preparar;
  };
  const std::string token = _fernet().encrypt(plano);
  const Caso casos[] = {
      {"cut", [&](const std::string& s) { gravar(s, token.substr(0, token.size() / 2)); }},
      {"empty", [&](const std::string& s) { gravar(s, ""); }},
      {"bit flipped",
       [&](const std::string& s) {
         std::string t = token;
         t[t.size() / 3] = static_cast<char>(t[t.size() / 3] ^ 0x04);
         gravar(s, t);
       }},
      {"another key",
       [&](const std::string& s) { gravar(s, Fernet("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=").encrypt(plano)); }},
      {"folder", [&](const std::string& s) { fs::create_directory(s); }},
      {"not an archive", [&](const std::string& s) { gravar(s, _fernet().encrypt("isto não é um zip")); }},
      {"cut archive", [&](const std::string& s) { gravar(s, _fernet().encrypt(plano.substr(0, plano.size() - 30))); }},
      {"damaged entry",
       [&](const std::string& s) {
         gravar(s, _fernet().encrypt(zip({{"4c.wav", wav(1, 44100, 16)}, {"4d.wav", "RIFF....WAVEfmt "}})));
       }},
      {"no sample",
       [&](const std::string& s) {
         gravar(s, _fernet().encrypt(zip({{"leia.txt", "ola"}})));
       }},
  };
  // A valid settings file, which reading the settings would open.
  salvar_config_em(Configuracao{true, 0.35, "Placa de som"}, pasta + "/piano_config.dat");
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const std::string sons = pasta + "/sons.dat";
    fs::remove_all(sons);
    gravar(registro.toStdString(), "");
    caso.preparar(sons);
    const std::string mensagem = mensagem_do_carregador();
    ASSERT_FALSE(mensagem.empty());

    teste::VigiaPasta vigia(pasta);
    EXPECT_EQ(iniciar_e_esperar_caixa(15000), caixa_do_pacote(mensagem));  // exactly that one box
    // The box waits for a click: the program is alive, and it never got to the settings.
    EXPECT_EQ(processo.state(), QProcess::Running) << processo.readAllStandardError().toStdString();
    EXPECT_EQ(vigia.eventos("piano_config.dat"), std::vector<std::string>{});
    processo.kill();
    processo.waitForFinished(5000);
  }
}

TEST_F(ProgramaMutado, AnUnreadablePackShowsTheDecryptionBox) {
  const std::string sons = pasta + "/sons.dat";
  gravar(sons, _fernet().encrypt(plano));
  fs::permissions(sons, fs::perms::none);
  // Root reads any file, so as root the program runs as "nobody".
  const QString caixa = iniciar_e_esperar_caixa(15000, somos_root());
  if (somos_root() && processo.state() != QProcess::Running && caixa.isEmpty() && processo.exitCode() == 126) {
    GTEST_SKIP() << "running as root and could not start the program as nobody";
  }
  const QString inicio =
      QStringLiteral("Erro ao carregar os sons\nNão foi possível carregar os samples do piano:\n\n") +
      "Erro ao descriptografar '" + QString::fromStdString(sons) + "': ";
  const QString fim = ". O arquivo pode estar corrompido ou não ter sido gerado com a chave certa.\n---\n";
  EXPECT_TRUE(caixa.startsWith(inicio) && caixa.endsWith(fim) && caixa.size() > inicio.size() + fim.size())
      << caixa.toStdString();
  EXPECT_EQ(caixa.count("\n---\n"), 1);
  EXPECT_EQ(processo.state(), QProcess::Running);
}

TEST_F(ProgramaMutado, ADamagedSettingsFileNeitherStopsTheStartNorIsRewritten) {
  gravar(pasta + "/sons.dat", _fernet().encrypt(plano));
  const std::string config = pasta + "/piano_config.dat";
  salvar_config_em(Configuracao{true, 0.35, "Placa de som — Áudio"}, config);
  const std::string token = ler(config);
  std::string invertido = token;
  invertido[10] = static_cast<char>(invertido[10] ^ 0x01);
  const std::string casos[] = {token.substr(0, token.size() / 2),
                               invertido,
                               std::string(),
                               _fernet().encrypt("[\"volume\", 0.5]"),
                               _fernet().encrypt("{\"volume\": \"alto\""),
                               _fernet().encrypt("\xff\xfe{}")};
  for (const std::string& conteudo : casos) {
    SCOPED_TRACE(testing::PrintToString(conteudo.substr(0, 24)));
    gravar(config, conteudo);
    gravar(registro.toStdString(), "");
    // Past the settings the program either shows its window (no box comes) or, on a machine without
    // a usable output device, the audio box; the pack's box or a crash would be a fault.
    const QString caixa = iniciar_e_esperar_caixa(3000);
    EXPECT_TRUE(caixa.isEmpty() || caixa.startsWith("Erro de áudio\nNão foi possível iniciar a saída de áudio:\n\n"))
        << caixa.toStdString();
    EXPECT_EQ(processo.state(), QProcess::Running) << processo.readAllStandardError().toStdString();
    EXPECT_EQ(ler(config), conteudo);
    processo.kill();
    processo.waitForFinished(5000);
  }
}

}  // namespace
}  // namespace quorvi

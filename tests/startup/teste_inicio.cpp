// Start-up of the real program without its sample pack: the box it shows, read back through the
// box registry, and nothing read or written beside it.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "esperar_eventos.h"
#include "settings/configuracao.h"
#include "vigia_pasta.h"

namespace {

const QString PROGRAMA = QStringLiteral(QUORVI_BINARY_DIR "/bin/quorvi-piano");
const QString PACOTE = QStringLiteral(QUORVI_BINARY_DIR "/bin/sons.dat");

QString ler(const QString& caminho) {
  QFile f(caminho);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

TEST(Inicio, SemPacoteDeSonsMostraACaixaENaoLeAConfiguracao) {
  QTemporaryDir pasta;
  ASSERT_TRUE(pasta.isValid());
  // A copy of the program alone in its folder: it finds its files beside its executable.
  const QString programa = pasta.filePath("quorvi-piano");
  ASSERT_TRUE(QFile::copy(PROGRAMA, programa));
  const QString registro = pasta.filePath("caixas.txt");
  // Whatever a settings file holds, reading the settings opens it.
  {
    QFile f(pasta.filePath("piano_config.dat"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("configuracao");
  }
  quorvi::teste::VigiaPasta vigia(pasta.path().toStdString());

  QProcess processo;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QUORVI_REGISTRO_CAIXAS", registro);
  processo.setProcessEnvironment(env);
  processo.setWorkingDirectory(QDir::tempPath());
  processo.start(programa, {"-style", "Windows"});
  ASSERT_TRUE(processo.waitForStarted(5000));

  quorvi::teste::esperar_sem_eventos([&] { return ler(registro).endsWith("\n---\n"); }, 15000, 20000);
  const QString sons = QFileInfo(pasta.path()).canonicalFilePath() + "/sons.dat";
  const QString esperado = QStringLiteral(
                               "Erro ao carregar os sons\n"
                               "Não foi possível carregar os samples do piano:\n\n") +
                           "O arquivo '" + sons +
                           "' não foi encontrado. Ele deve conter todos os samples de nota, gerado a partir dos "
                           ".wav com o script criptografar_sons.\n---\n";
  EXPECT_EQ(ler(registro), esperado);  // exactly one box

  // The box waits for the user; the settings file was never opened, let alone written.
  EXPECT_EQ(processo.state(), QProcess::Running);
  EXPECT_EQ(vigia.eventos("piano_config.dat"), std::vector<std::string>{});
  processo.kill();
  processo.waitForFinished(5000);
}

TEST(Inicio, SemSaidaDeAudioMostraOErroDaSegundaTentativa) {
  if (!QFileInfo::exists(PACOTE)) GTEST_SKIP() << "this build has no sample pack";
  QTemporaryDir pasta;
  ASSERT_TRUE(pasta.isValid());
  const QString programa = pasta.filePath("quorvi-piano");
  ASSERT_TRUE(QFile::copy(PROGRAMA, programa));
  ASSERT_TRUE(QFile::link(PACOTE, pasta.filePath("sons.dat")));
  // An ALSA whose default device does not exist, no sound server and no JACK.
  const QString alsa = pasta.filePath("asound.conf");
  {
    QFile f(alsa);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n");
  }
  const QString registro = pasta.filePath("caixas.txt");
  // A saved device name: both attempts fail, and neither may forget the name and save.
  const QString config = pasta.filePath("piano_config.dat");
  quorvi::salvar_config_em(quorvi::Configuracao{true, 0.4, "Placa USB — saída 2"}, config.toStdString());
  const QString salvo = ler(config);
  ASSERT_FALSE(salvo.isEmpty());

  QProcess processo;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QUORVI_REGISTRO_CAIXAS", registro);
  env.insert("ALSA_CONFIG_PATH", alsa);
  env.insert("HOME", pasta.path());
  env.insert("PULSE_SERVER", "unix:" + pasta.filePath("sem-servidor"));
  env.insert("JACK_NO_START_SERVER", "1");
  processo.setProcessEnvironment(env);
  processo.setStandardErrorFile(QProcess::nullDevice());
  processo.start(programa, {});
  ASSERT_TRUE(processo.waitForStarted(5000));

  quorvi::teste::esperar_sem_eventos([&] { return ler(registro).endsWith("\n---\n"); }, 30000, 20000);
  const QString caixa = ler(registro);
  processo.kill();
  processo.waitForFinished(5000);
  if (caixa.isEmpty()) GTEST_SKIP() << "this machine has a sound card the program could open";

  const QString inicio = QStringLiteral("Erro de áudio\nNão foi possível iniciar a saída de áudio:\n\n");
  ASSERT_TRUE(caixa.startsWith(inicio)) << caixa.toStdString();
  // The retry's error: the attempts it lists are all on the system default.
  EXPECT_TRUE(caixa.contains("dispositivo=None")) << caixa.toStdString();
  EXPECT_EQ(caixa.count("\n---\n"), 1);
  EXPECT_EQ(ler(config).toStdString(), salvo.toStdString());
}

}  // namespace

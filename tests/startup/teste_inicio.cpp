// Start-up of the real program without its sample pack: the box it shows, read back through the
// box registry, and nothing read or written beside it.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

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
  ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVI_BINARY_DIR "/bin/quorvi-piano"), programa));
  const QString registro = pasta.filePath("caixas.txt");

  QProcess processo;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QUORVI_REGISTRO_CAIXAS", registro);
  processo.setProcessEnvironment(env);
  processo.setWorkingDirectory(QDir::tempPath());
  processo.start(programa, {"-style", "Windows"});
  ASSERT_TRUE(processo.waitForStarted(5000));

  QElapsedTimer relogio;
  relogio.start();
  while (!ler(registro).endsWith("\n---\n") && relogio.elapsed() < 15000) QThread::msleep(20);
  const QString sons = QFileInfo(pasta.path()).canonicalFilePath() + "/sons.dat";
  const QString esperado = QStringLiteral(
                               "Erro ao carregar os sons\n"
                               "Não foi possível carregar os samples do piano:\n\n") +
                           "O arquivo '" + sons +
                           "' não foi encontrado. Ele deve conter todos os samples de nota, gerado a partir dos "
                           ".wav com o script criptografar_sons.\n---\n";
  EXPECT_EQ(ler(registro), esperado);  // exactly one box

  // The box waits for the user; the settings were never touched.
  EXPECT_EQ(processo.state(), QProcess::Running);
  EXPECT_FALSE(QFileInfo::exists(pasta.filePath("piano_config.dat")));
  processo.kill();
  processo.waitForFinished(5000);
}

}  // namespace

// The settings file: its exact form, every way a read falls back to the defaults, saves that are
// interrupted, the base folder and the manual.
#include <gtest/gtest.h>
#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest/QTest>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/constantes.h"
#include "crypto/fernet.h"
#include "settings/abridor_arquivos.h"
#include "settings/configuracao.h"

namespace quorvi {
namespace {

namespace fs = std::filesystem;

// Gives the file's bytes unchanged. A missing or unopenable file gives an empty string instead of
// an error, which the opener tests use to poll for a file that is not there yet.
std::string ler_arquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Replaces the whole content, byte for byte. The stream closes on return, so the next read sees
// all the data.
void escrever_arquivo(const std::string& caminho, const std::string& dados) {
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  f << dados;
}

// The volumes are compared exactly, with no tolerance: a value that is saved and loaded must come
// back as the same double.
bool mesma(const Configuracao& a, const Configuracao& b) {
  return a.sustain_fixo == b.sustain_fixo && a.volume == b.volume &&
         a.dispositivo_saida_nome == b.dispositivo_saida_nome;
}

std::string descrever(const Configuracao& c) {
  std::ostringstream s;
  s.precision(17);
  s << c.sustain_fixo << " " << c.volume << " " << (c.dispositivo_saida_nome ? *c.dispositivo_saida_nome : "<none>");
  return s.str();
}

// Each test gets a fresh folder in which the settings file does not exist until the test writes
// it. texto_salvo decrypts the file directly, so a test can check the saved text without going
// through carregar_config_de.
class Configuracoes : public ::testing::Test {
 protected:
  QTemporaryDir pasta;
  std::string caminho() const { return (pasta.path() + "/piano_config.dat").toStdString(); }
  std::string texto_salvo() const { return _fernet().decrypt(ler_arquivo(caminho())); }
};

TEST_F(Configuracoes, FileFormIsTheReferenceJsonForm) {
  // Each record is written by us and by Python's json.dumps(..., ensure_ascii=False); the texts must agree.
  const std::vector<double> volumes = {1.0,
                                       0.0,
                                       0.05,
                                       0.35,
                                       0.1 + 0.2,
                                       0.95 - 0.05 * 3,
                                       1e-05,
                                       0.0001,
                                       123456789012345678.0,
                                       1e16,
                                       9999999999999998.0,
                                       -0.0,
                                       5e-324,
                                       0.5};
  const std::vector<std::optional<std::string>> nomes = {
      std::nullopt,
      "Padrão do sistema (recomendado)",
      "Alto-falantes (Realtek® Áudio) — ç",
      "aspas \" barra \\ tab \t nl \n cr \r bs \b ff \f bell \x07 del \x7f",
      "",
      "日本語 🎹"};
  std::string entrada;
  std::vector<std::string> nossos;
  // The names repeat every six records while the volumes run on, so record 7 pairs volumes[7] with
  // nomes[1]. Six is even, so a given name always meets the same sustain_fixo: records 1, 7 and 13
  // all have it true.
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    Configuracao c;
    c.sustain_fixo = i % 2 == 1;
    c.volume = volumes[i];
    c.dispositivo_saida_nome = nomes[i % nomes.size()];
    // Every record goes to the same path, so its text must be collected before the next save
    // replaces it.
    salvar_config_em(c, caminho());
    nossos.push_back(texto_salvo());
    char hexa[64];
    // Hexadecimal floating point carries the exact double to Python, so a difference in the texts
    // can only come from how the number is written, not from how it was passed on.
    std::snprintf(hexa, sizeof hexa, "%a", c.volume);
    // One line per record: flag, volume, name. The first is "0 0x1p+0 n". Names travel as hex
    // after an "s" because they may hold spaces and line ends, which would break the split on the
    // Python side. An empty name is a bare "s", distinct from the "n" of no name.
    entrada +=
        std::string(c.sustain_fixo ? "1" : "0") + " " + hexa + " " +
        (c.dispositivo_saida_nome ? "s" + QByteArray::fromStdString(*c.dispositivo_saida_nome).toHex().toStdString()
                                  : "n") +
        "\n";
  }
  QProcess p;
  p.start("/usr/bin/python3", {"-c", R"(
import sys, json
for linha in sys.stdin.read().splitlines():
    s, v, n = linha.split(' ')
    nome = None if n == 'n' else bytes.fromhex(n[1:]).decode('utf-8')
    d = {"sustain_fixo": s == '1', "volume": float.fromhex(v), "dispositivo_saida_nome": nome}
    sys.stdout.buffer.write(json.dumps(d, ensure_ascii=False).encode('utf-8') + b'\0')
)"});
  p.write(QByteArray::fromStdString(entrada));
  // The script reads its input to the end before it writes anything; without this it would wait
  // for more and the test would run into the time-out.
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(60000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  const QList<QByteArray> referencia = p.readAllStandardOutput().split('\0');
  // The script ends every record with a zero byte, which JSON text never holds raw because control
  // characters are escaped. The split therefore leaves one empty piece at the end: 14 records give
  // 15 pieces.
  ASSERT_EQ(referencia.size(), static_cast<qsizetype>(nossos.size() + 1));
  for (std::size_t i = 0; i < nossos.size(); ++i) {
    EXPECT_EQ(nossos[i], referencia[static_cast<qsizetype>(i)].toStdString()) << "case " << i;
  }
  EXPECT_EQ(nossos[0], "{\"sustain_fixo\": false, \"volume\": 1.0, \"dispositivo_saida_nome\": null}");
}

TEST_F(Configuracoes, FirstStartGivesTheDefaultsAndCreatesNoFile) {
  EXPECT_TRUE(mesma(carregar_config_de(caminho()), CONFIG_PADRAO));
  EXPECT_FALSE(fs::exists(caminho()));
  // The defaults are spelled out here because other tests compare with CONFIG_PADRAO itself and
  // would not notice a change in its values.
  EXPECT_FALSE(CONFIG_PADRAO.sustain_fixo);
  EXPECT_EQ(CONFIG_PADRAO.volume, 1.0);
  EXPECT_FALSE(CONFIG_PADRAO.dispositivo_saida_nome.has_value());
}

TEST_F(Configuracoes, SavesReadBackAndEachSaveIsANewToken) {
  Configuracao c;
  c.sustain_fixo = true;
  c.volume = 0.35;
  c.dispositivo_saida_nome = "Saída Analógica — Áudio interno";
  salvar_config_em(c, caminho());
  const std::string primeiro = ler_arquivo(caminho());
  salvar_config_em(c, caminho());
  const std::string segundo = ler_arquivo(caminho());
  // A Fernet token holds a random initialisation vector, so the same settings give a different
  // text each time.
  EXPECT_NE(primeiro, segundo);
  EXPECT_TRUE(mesma(carregar_config_de(caminho()), c)) << descrever(carregar_config_de(caminho()));
  // Putting the first token back shows that a later save does not make an earlier one unreadable.
  escrever_arquivo(caminho(), primeiro);
  EXPECT_TRUE(mesma(carregar_config_de(caminho()), c));
  // The file is the token's text and nothing else.
  EXPECT_EQ(primeiro.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
            std::string::npos);
  EXPECT_TRUE(texto_salvo().find("Saída Analógica — Áudio interno") != std::string::npos);
  EXPECT_FALSE(fs::exists(caminho() + ".tmp"));
}

TEST_F(Configuracoes, ReadsFilesThisProgramDidNotWrite) {
  struct Caso {
    std::string texto;
    Configuracao esperado;
  };
  const Configuracao padrao = CONFIG_PADRAO;
  auto com = [](bool s, double v, std::optional<std::string> n) { return Configuracao{s, v, std::move(n)}; };
  const std::vector<Caso> casos = {
      {R"({"volume": 0.4})", com(false, 0.4, std::nullopt)},
      {R"({"volume": 0})", com(false, 0.0, std::nullopt)},
      {R"({"dispositivo_saida_nome": "X", "outra": 1, "sustain_fixo": true})", com(true, 1.0, "X")},
      {R"({"sustain_fixo": true, "volume": 0.2, "dispositivo_saida_nome": null})", com(true, 0.2, std::nullopt)},
      {"{\"dispositivo_saida_nome\": \"Caf\xc3\xa9\"}", com(false, 1.0, "Café")},
      {"{\"dispositivo_saida_nome\": \"Caf\\u00e9\"}", com(false, 1.0, "Café")},
      // Values of another type count as absent, key by key.
      {R"({"sustain_fixo": 1, "volume": 0.3, "dispositivo_saida_nome": "Y"})", com(false, 0.3, "Y")},
      {R"({"sustain_fixo": true, "volume": "0.3", "dispositivo_saida_nome": 5})", com(true, 1.0, std::nullopt)},
      {R"({"sustain_fixo": null, "volume": true, "dispositivo_saida_nome": ["a"]})", padrao},
      {R"({"volume": null, "dispositivo_saida_nome": false, "sustain_fixo": "sim"})", padrao},
      {R"({"volume": {"v": 1}, "dispositivo_saida_nome": {}})", padrao},
      // Not an object, or not JSON, or not UTF-8: all defaults.
      {R"(["sustain_fixo", "volume", 0.5])", padrao},
      {R"("volume")", padrao},
      {"0.5", padrao},
      {"true", padrao},
      {"false", padrao},
      {"null", padrao},
      {"", padrao},
      {R"({"volume": 0.5)", padrao},
      {R"({"volume": 0.5} x)", padrao},
      {R"({"volume": NaN})", padrao},
      {"{\"volume\": 0.5, \"dispositivo_saida_nome\": \"\xff\"}", padrao},
      {"{\"volume\": 0.5, \"dispositivo_saida_nome\": \"\xed\xa0\x80\"}", padrao},  // encoded surrogate
      {"{\"volume\": 0.5, \"dispositivo_saida_nome\": \"\xc0\xaf\"}", padrao},      // overlong
      // A byte-order mark before the object is not JSON.
      {"\xef\xbb\xbf{\"volume\": 0.4, \"sustain_fixo\": true}", padrao},
      {"\xef\xbb\xbf\xef\xbb\xbf{\"volume\": 0.4}", padrao},
  };
  for (const auto& caso : casos) {
    // Each text is encrypted with the program's own key, so decryption succeeds and only the
    // reading of the JSON decides the result.
    escrever_arquivo(caminho(), _fernet().encrypt(caso.texto));
    const Configuracao lida = carregar_config_de(caminho());
    EXPECT_TRUE(mesma(lida, caso.esperado)) << caso.texto << " -> " << descrever(lida);
  }
  // An extra key is dropped again at the next save.
  escrever_arquivo(caminho(), _fernet().encrypt(R"({"volume": 0.6, "extra": [1, 2]})"));
  // Loading and saving again keeps the 0.6 and writes the two absent keys with their defaults.
  salvar_config_em(carregar_config_de(caminho()), caminho());
  EXPECT_EQ(texto_salvo(), R"({"sustain_fixo": false, "volume": 0.6, "dispositivo_saida_nome": null})");
}

TEST_F(Configuracoes, TokensOfAnyAgeAreAcceptedAndBadTokensGiveTheDefaults) {
  const std::string texto = R"({"sustain_fixo": true, "volume": 0.25, "dispositivo_saida_nome": "Z"})";
  // The timestamps run from zero to the largest 64-bit value, so a limit on age, or a refusal of
  // times in the future, would fail here.
  for (std::uint64_t ts : {std::uint64_t{0}, std::uint64_t{315532800}, std::uint64_t{4102444800}, ~std::uint64_t{0}}) {
    escrever_arquivo(caminho(), _fernet().encrypt_com_tempo(texto, ts));
    EXPECT_TRUE(mesma(carregar_config_de(caminho()), Configuracao{true, 0.25, "Z"})) << ts;
  }
  const std::string bom = _fernet().encrypt(texto);
  Fernet outra("4KBrn3QTYEDqh5ORMdf7BYtQ6XOCNyHK0nWVUGeRgCs=");
  std::string alterado = bom;
  // Choosing between two letters makes sure that the character really changes. Both belong to the
  // token's alphabet, so the text still decodes and it is the signature that must refuse it.
  alterado[30] = alterado[30] == 'x' ? 'y' : 'x';
  // In order: a token made with another key, one changed character, the last four characters cut
  // off, a line end added, text that is no token, and an empty file. Even the single added line
  // end must be refused.
  for (const std::string& ruim : {outra.encrypt(texto), alterado, bom.substr(0, bom.size() - 4), bom + "\n",
                                  std::string("não é um token"), std::string()}) {
    escrever_arquivo(caminho(), ruim);
    EXPECT_TRUE(mesma(carregar_config_de(caminho()), CONFIG_PADRAO)) << ruim;
  }
}

// Neither the read nor the save may throw here, and the save must neither replace the folder nor
// leave its temporary file behind.
TEST_F(Configuracoes, AFolderInThePlaceOfTheFile) {
  fs::create_directory(caminho());
  EXPECT_TRUE(mesma(carregar_config_de(caminho()), CONFIG_PADRAO));
  salvar_config_em(Configuracao{true, 0.5, "X"}, caminho());  // fails silently
  EXPECT_TRUE(fs::is_directory(caminho()));
  EXPECT_FALSE(fs::exists(caminho() + ".tmp"));
  EXPECT_TRUE(mesma(carregar_config_de(caminho()), CONFIG_PADRAO));
}

TEST_F(Configuracoes, AnInterruptedSaveLeavesAReadableFile) {
  const Configuracao antes{true, 0.45, "Dispositivo Antigo"};
  const Configuracao depois{false, 0.7, "Dispositivo Novo — ç"};
  salvar_config_em(antes, caminho());
  // A left-over temporary file from an earlier interrupted save changes nothing.
  escrever_arquivo(caminho() + ".tmp", "lixo");
  EXPECT_TRUE(mesma(carregar_config_de(caminho()), antes));
  // Kill a process in the middle of its saves, at varying moments: the file is always one whole record.
  for (int rodada = 0; rodada < 30; ++rodada) {
    const pid_t filho = fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
      // The loop has no end, so the child can only leave by being killed and never runs on into
      // the rest of the tests.
      for (int i = 0;; ++i) salvar_config_em(i % 2 ? antes : depois, caminho());
    }
    // The delay grows from 200 microseconds in the first round to 4550 in the last, so the kills
    // land at different points of a save.
    usleep(static_cast<useconds_t>(200 + rodada * 150));
    kill(filho, SIGKILL);
    int estado = 0;
    // Waits until the child is gone, so that no save is still under way while the file is checked.
    waitpid(filho, &estado, 0);
    ASSERT_TRUE(fs::is_regular_file(caminho()));
    const Configuracao lida = carregar_config_de(caminho());
    // Either record is right: the kill may come before or after any given save, even before the
    // round's first one.
    EXPECT_TRUE(mesma(lida, antes) || mesma(lida, depois)) << "round " << rodada << ": " << descrever(lida);
  }
  // A killed child may have left its temporary file behind; one complete save must still work and
  // leave none.
  salvar_config_em(depois, caminho());
  EXPECT_TRUE(mesma(carregar_config_de(caminho()), depois));
  EXPECT_FALSE(fs::exists(caminho() + ".tmp"));
}

TEST(PastaBase, IsTheExecutablesFolderWhateverTheWorkingDirectory) {
  // The test's own executable stands in this folder, so this is the answer expected from
  // obter_pasta_base.
  const fs::path esperado = fs::canonical(fs::path(QUORVI_BINARY_DIR) / "tests");
  const fs::path antes = fs::current_path();
  EXPECT_EQ(fs::path(obter_pasta_base()), esperado);
  QTemporaryDir outra;
  fs::current_path(outra.path().toStdString());
  EXPECT_EQ(fs::path(obter_pasta_base()), esperado);
  EXPECT_EQ(fs::path(obter_caminho_config()), esperado / "piano_config.dat");
  // The working directory belongs to the whole process, so it is put back for later tests, and
  // before the temporary folder is removed.
  fs::current_path(antes);
}

// Stands in for the desktop. QDesktopServices calls abrir by its name, so it has to be a slot that
// takes a QUrl.
class Manual : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> abertos;
 public slots:
  void abrir(const QUrl& url) { abertos.append(url); }
};

// The verdicts of abrir_manual_em; the call itself must never wait for the opener.
struct Vereditos {
  std::vector<bool> dados;
  // Declared after dados and so destroyed before it: the callback writes to dados through this,
  // and the context that it is tied to must not outlive the list.
  QObject contexto;
  // Tells whether a verdict is already there when the call returns. Earlier verdicts count too, so
  // the result says something about this call only on a fresh object.
  bool abrir(const std::string& pasta) {
    abrir_manual_em(pasta, &contexto, [this](bool aberto) { dados.push_back(aberto); });
    return !dados.empty();
  }
  // Runs the event loop for up to ten seconds, until at least n verdicts have come in all.
  bool esperar(int n = 1) {
    return QTest::qWaitFor([&] { return dados.size() >= static_cast<size_t>(n); }, 10000);
  }
};

// The program's handler runs the opener found on PATH, here a script that plays each outcome.
class AbrirManual : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(pasta + "/docs");
    escrever_arquivo(manual, "manual");
    // The script's folder goes first so that its xdg-open is the one found; the old entries stay
    // because the scripts need programs such as sleep.
    qputenv("PATH", QByteArray::fromStdString(dir) + ":" + path_antes);
  }
  void TearDown() override { qputenv("PATH", path_antes); }

  // The opener records its argument and its pid, then does `corpo`.
  void abridor_que(const std::string& corpo) {
    // printf adds no line end, so the recorded argument can be compared directly with the manual's
    // path.
    escrever_arquivo(dir + "/xdg-open",
                     "#!/bin/sh\nprintf '%s' \"$1\" > '" + dir + "/arg'\necho $$ > '" + dir + "/pid'\n" + corpo + "\n");
    fs::permissions(dir + "/xdg-open", fs::perms::owner_all);
    // Without removing the last case's records, a wait for the pid could end at once with that of
    // an earlier opener.
    fs::remove(dir + "/arg");
    fs::remove(dir + "/pid");
  }
  // The pid is the shell's own. It stays right for a script that does "exec sleep", since exec
  // replaces the program within the same process.
  pid_t pid_do_abridor() {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ler_arquivo(dir + "/pid").empty(); }, 10000));
    return std::stoi(ler_arquivo(dir + "/pid"));
  }
  // The handler drops each opener once it has ended and been reaped.
  bool abridores_terminados() {
    return QTest::qWaitFor([&] { return abridor.findChildren<QProcess*>().isEmpty(); }, 10000);
  }

  QTemporaryDir base;
  QTemporaryDir bin;
  // The paths are built from the two temporary folders, so they must stay declared after them.
  const std::string pasta = base.path().toStdString();
  const std::string manual = pasta + "/docs/Manual Quorvi Piano.txt";
  const std::string dir = bin.path().toStdString();
  // Read when the fixture is constructed, before SetUp changes PATH, so TearDown restores the real
  // value.
  const QByteArray path_antes = qgetenv("PATH");
  AbridorArquivos abridor;
};

// A handler registered after the program's takes its place.
TEST_F(AbrirManual, HandsAnExistingManualToTheDesktop) {
  Manual receptor;
  QDesktopServices::setUrlHandler("file", &receptor, "abrir");
  QTemporaryDir outra;
  const std::string sem_manual = outra.path().toStdString();
  Vereditos v;
  v.abrir(sem_manual);  // no docs folder
  fs::create_directories(sem_manual + "/docs/Manual Quorvi Piano.txt");
  v.abrir(sem_manual);  // a folder of that name
  // Both verdicts are checked without running the event loop: a missing manual, or a folder in its
  // place, is refused during the call itself and never reaches the handler.
  EXPECT_EQ(v.dados, (std::vector<bool>{false, false}));
  EXPECT_TRUE(receptor.abertos.isEmpty());
  v.abrir(pasta);
  EXPECT_EQ(v.dados, (std::vector<bool>{false, false, true}));
  ASSERT_EQ(receptor.abertos.size(), 1);
  EXPECT_EQ(receptor.abertos[0], QUrl::fromLocalFile(QString::fromStdString(manual)));
  // receptor ends with this test, so the handler must not stay registered to it.
  QDesktopServices::unsetUrlHandler("file");
}

TEST_F(AbrirManual, TakesTheOpenersVerdict) {
  const struct {
    const char* caso;
    const char* corpo;
    bool esperado;
    bool continua;  // still running when the verdict comes
  } casos[] = {
      {"no application", "exit 4", false, false},
      {"opened", "exit 0", true, false},
      {"killed", "kill -9 $$", false, false},
      {"still running", "exec sleep 20", true, true},
      // Still running at the time limit: taken as opened, and its later failure changes nothing.
      {"fails late", "sleep 1; exit 4", true, true},
  };
  for (const auto& c : casos) {
    abridor_que(c.corpo);
    Vereditos v;
    EXPECT_FALSE(v.abrir(pasta)) << c.caso << ": the call waited for the opener";
    ASSERT_TRUE(v.esperar()) << c.caso;
    EXPECT_EQ(v.dados, std::vector<bool>{c.esperado}) << c.caso;
    EXPECT_EQ(ler_arquivo(dir + "/arg"), manual) << c.caso;
    const pid_t pid = pid_do_abridor();
    if (c.continua) {
      // Signal 0 sends nothing and only asks whether the process exists. For "fails late", which
      // sleeps one second, this also means that the verdict must come in less than that.
      EXPECT_EQ(::kill(pid, 0), 0) << c.caso;
      // Left alone, this opener would sleep for 20 seconds and outlast the ten-second wait below.
      // "fails late" is left to end by itself, since its late failure is what that case is about.
      if (std::string_view(c.corpo).starts_with("exec sleep")) ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(abridores_terminados()) << c.caso;
    // Handles events still queued, so that a second verdict would be counted by the next check.
    QCoreApplication::processEvents();
    EXPECT_EQ(v.dados.size(), 1u) << c.caso << ": one verdict per request";
  }
}

TEST_F(AbrirManual, NoVerdictReachesAReceiverThatIsGone) {
  abridor_que("exit 4");
  bool chamado = false;
  auto* contexto = new QObject;
  abrir_manual_em(pasta, contexto, [&](bool) { chamado = true; });
  // The context goes right after the request, before the event loop has run, while the opener's
  // failure is still to be reported.
  delete contexto;
  // Waiting for the pid proves that the opener really ran; otherwise the missing verdict would
  // show nothing.
  pid_do_abridor();
  ASSERT_TRUE(abridores_terminados());
  QCoreApplication::processEvents();
  EXPECT_FALSE(chamado);
}

}  // namespace
}  // namespace quorvi

#include "teste_configuracao.moc"

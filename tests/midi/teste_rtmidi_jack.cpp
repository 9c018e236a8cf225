// The RtMidi input against a private JACK server (dummy driver), with JACK MIDI keyboards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "midi/ouvinte_midi.h"
#include "midi/rt_midi_input.h"
#include "registro_sinais.h"

namespace quorvi {
namespace {

// A child process that is ended by its own id, also when the test fails or the runner dies.
class Processo {
 public:
  Processo(const QString& programa, const QStringList& argumentos, const QProcessEnvironment& ambiente) {
    _p.setProgram(programa);
    _p.setArguments(argumentos);
    _p.setProcessEnvironment(ambiente);
    _p.setProcessChannelMode(QProcess::MergedChannels);
    _p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    _p.start();
    _p.waitForStarted(5000);
  }
  ~Processo() { encerrar(); }

  bool rodando() const { return _p.state() == QProcess::Running; }
  QString saida() {
    _p.waitForReadyRead(0);
    _texto += QString::fromUtf8(_p.readAll());
    return _texto;
  }
  bool esperar_saida(const QString& trecho, int ms = 10000) {
    return QTest::qWaitFor([&] { return saida().contains(trecho) || !rodando(); }, ms) && saida().contains(trecho);
  }
  // For a child that reads its stdin (the MIDI sender): it ends by itself at the end of it.
  void escrever(const QByteArray& texto) {
    _le_entrada = true;
    _p.write(texto);
    _p.waitForBytesWritten(5000);
  }

  // A JACK server that is killed keeps its slot in JACK's shared registry, which holds only a
  // few, so it is given time to end by itself.
  void encerrar(int ms = 15000) {
    if (_p.state() == QProcess::NotRunning) return;
    if (_le_entrada) {
      // The sender closes its client itself once its input ends.
      _p.closeWriteChannel();
      if (_p.waitForFinished(5000)) return;
    }
    const pid_t pid = static_cast<pid_t>(_p.processId());
    ::kill(pid, SIGTERM);
    if (!_p.waitForFinished(ms)) {
      ::kill(pid, SIGKILL);
      _p.waitForFinished(5000);
    }
  }

 private:
  QProcess _p;
  QString _texto;
  bool _le_entrada = false;
};

// Forwards to the real input and records when the worker let go of it.
class EntradaObservada : public MidiInput {
 public:
  EntradaObservada(std::unique_ptr<MidiInput> real, std::shared_ptr<std::atomic<bool>> destruida)
      : _real(std::move(real)), _destruida(std::move(destruida)) {}
  ~EntradaObservada() override {
    _real.reset();
    *_destruida = true;
  }
  std::vector<std::string> listar_portas() override { return _real->listar_portas(); }
  void abrir(const std::string& nome) override { _real->abrir(nome); }
  std::optional<MensagemMidi> receber() override { return _real->receber(); }
  void fechar() override { _real->fechar(); }

 private:
  std::unique_ptr<MidiInput> _real;
  std::shared_ptr<std::atomic<bool>> _destruida;
};

class RtMidiJackTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    // One name per build tree and test, the same at every run: a run that had to kill its
    // server frees the registry slot at the next start under that name.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    _servidor = QString("quorvi-midi-%1-%2")
                    .arg(qHash(QByteArray(QUORVI_BINARY_DIR)), 0, 16)
                    .arg(QString::fromUtf8(info->name()).left(24));
    qputenv("JACK_DEFAULT_SERVER", _servidor.toUtf8());
    _ambiente = QProcessEnvironment::systemEnvironment();
    _ambiente.insert("JACK_DEFAULT_SERVER", _servidor);
    // Synchronous, with a generous client time-out: on a busy machine a late client would
    // otherwise miss a cycle, and the MIDI events of that cycle with it.
    _jackd = std::make_unique<Processo>(
        "jackd",
        QStringList{"--no-realtime", "-S", "-t", "2000", "-n", _servidor, "-d", "dummy", "-r", "48000", "-p", "256"},
        _ambiente);
    const bool pronto = QTest::qWaitFor([&] { return !_jackd->rodando() || jack("jack_lsp").first; }, 15000);
    ASSERT_TRUE(pronto && _jackd->rodando()) << _jackd->saida().toStdString();
  }

  void TearDown() override {
    for (auto& p : _clientes) p->encerrar();
    _clientes.clear();
    if (_jackd) _jackd->encerrar();
    qunsetenv("JACK_DEFAULT_SERVER");
  }

  // Runs a JACK tool against the private server: (success, output).
  std::pair<bool, QString> jack(const QString& programa, const QStringList& argumentos = {}) {
    QProcess p;
    p.setProcessEnvironment(_ambiente);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(programa, argumentos);
    const bool ok = p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return {ok, QString::fromUtf8(p.readAll())};
  }

  bool esperar_porta(const QString& porta) {
    return QTest::qWaitFor([&] { return jack("jack_lsp").second.split('\n').contains(porta); }, 10000);
  }

  Processo& iniciar_cliente(const QString& programa, const QStringList& argumentos) {
    _clientes.push_back(std::make_unique<Processo>(programa, argumentos, _ambiente));
    return *_clientes.back();
  }

  // Without an ALSA sequencer the usual order falls through to JACK, as on this machine; with
  // one, its ports would come first, so JACK is asked alone.
  static std::unique_ptr<RtMidiInput> entrada_jack() {
    if (!QFile::exists("/dev/snd/seq")) return std::make_unique<RtMidiInput>();
    return std::make_unique<RtMidiInput>(std::vector<std::string>{"jack"});
  }

  QString _servidor;
  QProcessEnvironment _ambiente;
  std::unique_ptr<Processo> _jackd;
  std::vector<std::unique_ptr<Processo>> _clientes;
};

TEST_F(RtMidiJackTeste, SemServidorNaoHaPortas) {
  _jackd->encerrar();
  RtMidiInput entrada(std::vector<std::string>{"jack"});
  EXPECT_TRUE(entrada.listar_portas().empty());
  EXPECT_THROW(entrada.abrir("ninguem:saida"), ErroMidi);
}

TEST_F(RtMidiJackTeste, MensagensChegamEmOrdem) {
  std::vector<MensagemMidi> enviadas;
  QByteArray linhas;  // one "status data1 data2" line per message, for the sender's stdin
  for (int i = 0; i < 300; ++i) {
    const int nota = 21 + (i * 7) % 88;
    MensagemMidi m;
    if (i % 10 == 9) {
      m = {0xB0, 64, static_cast<unsigned char>(i % 20 == 9 ? 127 : 0)};
    } else if (i % 2 == 0) {
      m = {static_cast<unsigned char>(0x90 | (i % 16)), static_cast<unsigned char>(nota),
           static_cast<unsigned char>(1 + i % 127)};
    } else {
      m = {0x80, static_cast<unsigned char>(nota), 0x40};
    }
    enviadas.push_back(m);
    linhas += QString("%1 %2 %3\n").arg(int{m[0]}).arg(int{m[1]}).arg(int{m[2]}).toUtf8();
  }
  Processo& teclado = iniciar_cliente(QUORVI_MIDI_ENVIAR, {"teclado", "saida"});
  ASSERT_TRUE(teclado.esperar_saida("pronto teclado:saida")) << teclado.saida().toStdString();
  ASSERT_TRUE(esperar_porta("teclado:saida"));

  auto entrada = entrada_jack();
  const std::vector<std::string> portas = entrada->listar_portas();
  ASSERT_EQ(portas, std::vector<std::string>{"teclado:saida"});
  entrada->abrir(portas.front());
  // Opening connects the source to the program's own input port.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return jack("jack_lsp", {"-c"}).second.contains("Quorvi Piano:entrada\n   teclado:saida"); }, 5000))
      << jack("jack_lsp", {"-c"}).second.toStdString();
  // The sender sends each line as soon as it reads it: write only once our port is connected.
  ASSERT_TRUE(teclado.esperar_saida("conectado Quorvi Piano:entrada")) << teclado.saida().toStdString();
  // A few cycles' grace so the reader has its callback in place.
  QTest::qWait(100);

  auto recebidas = std::async(std::launch::async, [&] {
    std::vector<MensagemMidi> r;
    while (r.size() < enviadas.size()) {
      auto m = entrada->receber();
      if (!m) break;
      r.push_back(*m);
    }
    return r;
  });
  teclado.escrever(linhas);
  if (recebidas.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    entrada->fechar();  // wakes the blocked receive
  }
  const std::vector<MensagemMidi> chegadas = recebidas.get();
  EXPECT_TRUE(teclado.esperar_saida(QString("enviado %1\n").arg(enviadas.size()), 5000))
      << teclado.saida().toStdString();
  EXPECT_EQ(chegadas.size(), enviadas.size()) << teclado.saida().toStdString() << _jackd->saida().toStdString();
  EXPECT_EQ(chegadas, enviadas);
  entrada->fechar();
  EXPECT_FALSE(entrada->receber().has_value());
}

TEST_F(RtMidiJackTeste, OuvinteTocaOTecladoJack) {
  // A half-second loop: note 60 at velocity 64 from frame 0, released at frame 12000.
  Processo& sequenciador = iniciar_cliente("jack_midiseq", {"sequenciador", "24000", "0", "60", "12000"});
  ASSERT_TRUE(esperar_porta("sequenciador:out")) << sequenciador.saida().toStdString();

  auto destruida = std::make_shared<std::atomic<bool>>(false);
  auto ouvinte = std::make_unique<OuvinteMidi>(std::make_unique<EntradaObservada>(entrada_jack(), destruida));
  teste::Registro registro(*ouvinte);
  ouvinte->iniciar();
  ASSERT_TRUE(registro.esperar(3, 10000));
  const std::string forte = "pressionada 4c " + QString::number(velocidade_para_ganho(64)).toStdString();
  EXPECT_EQ(registro.eventos[0], "conectado sequenciador:out");
  // The loop may be caught anywhere: a release may come before the first press.
  std::vector<std::string> notas(registro.eventos.begin() + 1, registro.eventos.end());
  if (notas.front() == "solta 4c") notas.erase(notas.begin());
  ASSERT_GE(notas.size(), 1u);
  EXPECT_EQ(notas[0], forte);
  if (notas.size() > 1) {
    EXPECT_EQ(notas[1], "solta 4c");
  }
  EXPECT_EQ(registro.fora_da_thread_gui, 0);

  // Stopped, the listener plays nothing more and closes the port at the next message.
  ouvinte->parar();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !jack("jack_lsp").second.split('\n').contains("Quorvi Piano:entrada"); }, 5000));
  QCoreApplication::sendPostedEvents();
  const std::size_t ate_aqui = registro.eventos.size();
  QTest::qWait(700);  // more than one loop
  EXPECT_EQ(registro.eventos.size(), ate_aqui);
  // Once the worker has ended, the listener is the last holder of the input.
  ouvinte.reset();
  EXPECT_TRUE(QTest::qWaitFor([&] { return destruida->load(); }, 5000));
}

}  // namespace
}  // namespace quorvi

// The automatic player inside the real window, on the fake audio back-end and the speech recorder.
// The timer is driven on a test clock: each step's wait is read from the timer, the clock is moved
// on by it and the step that its timeout would run is called at once. One test runs on the real
// clock and the real timer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <sched.h>

#include "audio/piano_player.h"
#include "audio_backend_falso.h"
#include "dependencias_teste.h"
#include "dialogo_modal.h"
#include "maestro/agenda_passos.h"
#include "maestro/tempo_passo.h"
#include "settings/configuracao.h"
#include "speech_output_gravador.h"
#include "ui/piano_app.h"
#include "ui/piano_keyboard_widget.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace quorvi {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A fake back-end whose streams let the test look at the window at the moment the stream stops.
class BackendComEspiao : public teste::AudioBackendFalso {
 public:
  std::function<void()> ao_parar;

  std::unique_ptr<StreamSaida> abrir_stream(const ParametrosStream& p, AudioCallback cb) override {
    return std::make_unique<Espiao>(*this, teste::AudioBackendFalso::abrir_stream(p, std::move(cb)));
  }

 private:
  class Espiao : public StreamSaida {
   public:
    Espiao(BackendComEspiao& b, std::unique_ptr<StreamSaida> s) : _b(b), _s(std::move(s)) {}
    void start() override { _s->start(); }
    void stop() override {
      if (_b.ao_parar) _b.ao_parar();
      _s->stop();
    }
    void close() override { _s->close(); }

   private:
    BackendComEspiao& _b;
    std::unique_ptr<StreamSaida> _s;
  };
};

// Every note of the keyboard, one second of a steady level.
ConjuntoSons sons_de_teste() {
  auto frames = std::make_shared<const std::vector<float>>(44100 * 2, 0.5f);
  ConjuntoSons sons;
  for (int oitava = 1; oitava <= 7; ++oitava) {
    for (const char* classe : {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"}) {
      sons[std::to_string(oitava) + classe] = Amostra{frames, 44100};
    }
  }
  return sons;
}

struct Evento {
  long long tempo;
  std::string tipo;  // "liga" or "solta"
  std::string nota;
  bool operator==(const Evento&) const = default;
  friend void PrintTo(const Evento& e, std::ostream* os) { *os << e.tempo << ' ' << e.tipo << ' ' << e.nota; }
};

class MaestroQuorvi : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each case has a base folder of its own, so cases run side by side.
    ASSERT_TRUE(_base.isValid());
    _pasta = _base.filePath(QStringLiteral("musicas"));

    backend = std::make_shared<BackendComEspiao>();
    player = std::make_unique<PianoPlayer>(sons_de_teste(), std::nullopt, 1.0, backend);
    janela = std::make_unique<PianoApp>(player.get(), &config,
                                        teste::dependencias_de_teste(gravador_falas, _base.path().toStdString()));
    janela->_robo_agenda = AgendaPassos([this] { return relogio; });
  }

  void TearDown() override {
    if (janela) janela->close();
    janela.reset();
    player.reset();
  }

  void criar_pasta() { ASSERT_TRUE(QDir().mkpath(_pasta)); }
  void escrever_musica(const QString& nome, const QByteArray& texto) {
    criar_pasta();
    QFile f(_pasta + "/" + nome);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(texto);
  }

  // Runs f on the next modal dialog once it is open (the caller then opens it).
  void no_proximo_modal(std::function<void(QWidget*)> f) { teste::no_proximo_modal(janela.get(), std::move(f)); }

  // F8 from idle, choosing the entry at indice in the chooser.
  void escolher_com_f8(int indice = 0) {
    no_proximo_modal([indice](QWidget* w) {
      auto* combo = w->findChild<QComboBox*>();
      ASSERT_NE(combo, nullptr);
      combo->setCurrentIndex(indice);
      w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    QTest::keyClick(janela.get(), Qt::Key_F8);
  }

  std::vector<std::string> falas() const {
    std::vector<std::string> r;
    for (const auto& f : *gravador_falas) r.push_back(f.texto);
    return r;
  }
  QString status() const { return janela->statusBar()->currentMessage(); }

  std::vector<std::string> notas_presas() const {
    std::vector<std::string> r;
    for (const auto& n : janela->notas) {
      if (janela->teclado->esta_pressionada(n)) r.push_back(n.toStdString());
    }
    return r;
  }

  // Runs the song to its end on the test clock, from the step already taken at time 0.
  std::vector<Evento> linha_do_tempo() {
    std::vector<Evento> eventos;
    long long agora = 0;
    auto anteriores = std::vector<std::string>{};
    auto registrar = [&] {
      const auto presas = notas_presas();
      for (const auto& n : anteriores) {
        if (std::find(presas.begin(), presas.end(), n) == presas.end()) eventos.push_back({agora, "solta", n});
      }
      for (const auto& n : presas) {
        if (std::find(anteriores.begin(), anteriores.end(), n) == anteriores.end())
          eventos.push_back({agora, "liga", n});
      }
      anteriores = presas;
    };
    registrar();
    for (int guarda = 0; janela->_robo_timer->isActive() && guarda < 10000; ++guarda) {
      EXPECT_TRUE(janela->_robo_timer->isSingleShot());
      agora += janela->_robo_timer->interval();
      disparar_timer();
      registrar();
    }
    return eventos;
  }

  // The timer's timeout, atraso_ms after the wait it was started with.
  void disparar_timer(int atraso_ms = 0) {
    relogio += milliseconds(janela->_robo_timer->interval() + atraso_ms);
    janela->_robo_timer->stop();
    janela->_robo_proximo_passo();
  }

  AgendaPassos::Instante relogio{};  // the test clock of the player's schedule

  Configuracao config;
  std::shared_ptr<BackendComEspiao> backend;
  std::unique_ptr<PianoPlayer> player;
  std::shared_ptr<teste::SpeechOutputGravador::Lista> gravador_falas;
  std::unique_ptr<PianoApp> janela;

 private:
  QTemporaryDir _base;
  QString _pasta;
};

TEST_F(MaestroQuorvi, TocaNotasEPausasNoTempoEParaUmPassoDepoisDoUltimo) {
  escrever_musica("a.txt", "nome: Teste\nZ 400\npausa 200\nX 400\n");
  escolher_com_f8();
  ASSERT_TRUE(janela->_robo_ativo);
  EXPECT_EQ(status(), "Maestro Quorvi tocando: Teste (F8 pausa)");
  EXPECT_THAT(falas(), ElementsAre("Maestro Quorvi tocando Teste"));

  EXPECT_THAT(linha_do_tempo(), ElementsAre(Evento{0, "liga", "1c"}, Evento{340, "solta", "1c"},
                                            Evento{540, "liga", "1d"}, Evento{880, "solta", "1d"}));
  EXPECT_FALSE(janela->_robo_ativo);
  EXPECT_FALSE(janela->_robo_timer->isActive());
  EXPECT_EQ(janela->_robo_indice, 0);
  EXPECT_TRUE(janela->_robo_seq.empty());
  EXPECT_TRUE(janela->_robo_nome.isEmpty());
  EXPECT_EQ(status(), "Maestro Quorvi parado");
  EXPECT_EQ(falas().back(), "Maestro Quorvi parado");
}

TEST_F(MaestroQuorvi, EsperaDeCadaPassoSegueAsRegrasDeTempo) {
  // 20 ms notes last 40, rests at least 50; the last duration is beyond what the timer takes.
  escrever_musica("a.txt", "Z 20\npausa 20\nZ 250\npausa 1_000\nZ 99999999999999\n");
  escolher_com_f8();
  std::vector<int> esperas;
  while (janela->_robo_timer->isActive()) {
    esperas.push_back(janela->_robo_timer->interval());
    disparar_timer();
  }
  EXPECT_THAT(esperas, ElementsAre(40, 50, 212, 1000, std::numeric_limits<int>::max()));
  EXPECT_EQ(status(), "Maestro Quorvi parado");
}

TEST_F(MaestroQuorvi, UmTimerAtrasadoOuAdiantadoNaoMoveOsPassosSeguintes) {
  // Due at 0, 340, 540, 880 and 980 ms; the song ends at 1192.
  escrever_musica("a.txt", "Z 400\npausa 200\nX 400\npausa 100\nC 250\n");
  escolher_com_f8();
  // How late each timer fires; the third one past the next step's due time.
  const std::vector<int> atrasos{7, -3, 250, 0, 0};
  std::vector<int> esperas;
  for (std::size_t i = 0; janela->_robo_timer->isActive() && i < atrasos.size(); ++i) {
    esperas.push_back(janela->_robo_timer->interval());
    disparar_timer(atrasos[i]);
  }
  // 347 + 193 = 540; 537 + 343 = 880; at 1130 the rest due at 880 is over (wait 0); 1130 + 62 = 1192.
  EXPECT_THAT(esperas, ElementsAre(340, 193, 343, 0, 62));
  EXPECT_EQ(status(), "Maestro Quorvi parado");
}

// Puts the calling thread ahead of the machine's other work (builds, other tests) while it lives,
// where the process may: a thread that waits for a CPU wakes late whatever its timer says.
class PrioridadeAlta {
 public:
  PrioridadeAlta() : _politica(sched_getscheduler(0)) {
    sched_getparam(0, &_parametros);
    const sched_param tempo_real{.sched_priority = 10};
    _mudou = sched_setscheduler(0, SCHED_FIFO, &tempo_real) == 0;
  }
  ~PrioridadeAlta() {
    if (_mudou) sched_setscheduler(0, _politica, &_parametros);
  }
  PrioridadeAlta(const PrioridadeAlta&) = delete;
  PrioridadeAlta& operator=(const PrioridadeAlta&) = delete;

 private:
  int _politica;
  sched_param _parametros{};
  bool _mudou = false;
};

// On the real clock and the real timer: each step comes within 2 ms of when the song, as written,
// says it is due, counted from the first step; the song is 50 steps long, so an error that carried
// from step to step would grow far past that.
TEST_F(MaestroQuorvi, NoRelogioRealCadaPassoChegaNoTempoEscrito) {
  using std::chrono::steady_clock;
  const PrioridadeAlta prioridade;
  janela->_robo_agenda = AgendaPassos();
  QByteArray musica;
  std::vector<long long> escrito{0};  // ms from the first step to each step and to the end
  for (int i = 0; i < 25; ++i) {
    const int nota = 120 + 37 * (i % 5), pausa = 100 + 23 * (i % 4);
    musica += "Z " + QByteArray::number(nota) + "\npausa " + QByteArray::number(pausa) + "\n";
    escrito.push_back(escrito.back() + tempo_nota_ms(nota));
    escrito.push_back(escrito.back() + tempo_pausa_ms(pausa));
  }
  escrever_musica("a.txt", musica);

  std::vector<steady_clock::time_point> instantes;
  QEventLoop laco;
  QObject::connect(janela->_robo_timer, &QTimer::timeout, &laco, [&] {
    instantes.push_back(steady_clock::now());
    if (!janela->_robo_ativo) laco.quit();
  });
  QTimer::singleShot(milliseconds(escrito.back() + 5000), &laco, &QEventLoop::quit);
  escolher_com_f8();
  const auto inicio = steady_clock::now();  // the first step has just been taken
  ASSERT_TRUE(janela->_robo_ativo);
  laco.exec();

  ASSERT_EQ(instantes.size(), escrito.size() - 1);
  std::vector<double> erros;
  for (std::size_t i = 0; i < instantes.size(); ++i) {
    const double ms = std::chrono::duration<double, std::milli>(instantes[i] - inicio).count();
    erros.push_back(ms - static_cast<double>(escrito[i + 1]));
    EXPECT_LE(std::abs(erros.back()), 2.0) << "step " << i + 1 << " due at " << escrito[i + 1] << " ms";
  }
  std::vector<double> absolutos;
  absolutos.reserve(erros.size());
  for (double e : erros) absolutos.push_back(std::abs(e));
  std::sort(absolutos.begin(), absolutos.end());
  std::printf("song clock error over %zu steps: median %.3f ms, worst %.3f ms, last %+.3f ms\n", absolutos.size(),
              absolutos[absolutos.size() / 2], absolutos.back(), erros.back());
}

TEST_F(MaestroQuorvi, PausaSoltaANotaNaHoraERetomarTocaOPassoSeguinte) {
  escrever_musica("a.txt", "nome: Ode\nZ 400\nX 400\nC 400\n");
  escolher_com_f8();
  ASSERT_THAT(notas_presas(), ElementsAre("1c"));

  QTest::keyClick(janela.get(), Qt::Key_F8);
  EXPECT_TRUE(janela->_robo_pausado);
  EXPECT_THAT(notas_presas(), IsEmpty());
  EXPECT_FALSE(janela->_robo_nota_atual.has_value());
  EXPECT_FALSE(janela->_robo_timer->isActive());
  EXPECT_EQ(status(), "Maestro Quorvi pausado: Ode (F8 continua)");
  EXPECT_EQ(falas().back(), "Maestro Quorvi pausado");

  // A timeout that still arrives while paused does nothing.
  janela->_robo_proximo_passo();
  EXPECT_THAT(notas_presas(), IsEmpty());

  // The schedule starts again from the resumed step, however long the pause was.
  relogio += milliseconds(5000);
  QTest::keyClick(janela.get(), Qt::Key_F8);
  EXPECT_FALSE(janela->_robo_pausado);
  EXPECT_THAT(notas_presas(), ElementsAre("1d"));
  EXPECT_EQ(janela->_robo_timer->interval(), 340);
  EXPECT_EQ(status(), "Maestro Quorvi tocando: Ode (F8 pausa)");
  EXPECT_EQ(falas().back(), "Maestro Quorvi continuando");
}

TEST_F(MaestroQuorvi, AltSParaPausadoEReiniciaESemMusicaNaoFazNada) {
  escrever_musica("a.txt", "Z 400\nX 400\n");
  QTest::keyClick(janela.get(), Qt::Key_S, Qt::AltModifier);
  EXPECT_THAT(falas(), IsEmpty());
  EXPECT_TRUE(status().isEmpty());
  EXPECT_THAT(notas_presas(), IsEmpty());

  escolher_com_f8();
  QTest::keyClick(janela.get(), Qt::Key_F8);
  ASSERT_TRUE(janela->_robo_pausado);
  QTest::keyClick(janela.get(), Qt::Key_S, Qt::AltModifier);
  EXPECT_FALSE(janela->_robo_ativo);
  EXPECT_FALSE(janela->_robo_pausado);
  EXPECT_EQ(status(), "Maestro Quorvi parado");

  // The same song again plays from its first step, its schedule counted from that step.
  relogio += milliseconds(5000);
  escolher_com_f8();
  EXPECT_THAT(notas_presas(), ElementsAre("1c"));
  EXPECT_EQ(janela->_robo_indice, 1);
  EXPECT_EQ(janela->_robo_timer->interval(), 340);
}

TEST_F(MaestroQuorvi, NaFaixaMaisAltaAsLetrasDeCimaSaoPausasDoTempoInteiro) {
  escrever_musica("a.txt", "Q 400\nZ 400\nu 300\n");
  for (int i = 0; i < 3; ++i) janela->proxima_oitava();
  ASSERT_EQ(janela->teclas_map.size(), 12);
  escolher_com_f8();
  EXPECT_THAT(linha_do_tempo(), ElementsAre(Evento{400, "liga", "7c"}, Evento{740, "solta", "7c"}));
  EXPECT_EQ(status(), "Maestro Quorvi parado");
}

TEST_F(MaestroQuorvi, MudarAFaixaDuranteAMusicaMudaAsNotasSeguintes) {
  escrever_musica("a.txt", "Z 400\nZ 400\n");
  escolher_com_f8();
  ASSERT_THAT(notas_presas(), ElementsAre("1c"));
  janela->proxima_oitava();
  janela->_robo_timer->stop();
  janela->_robo_proximo_passo();
  EXPECT_EQ(janela->_robo_nota_atual, QStringLiteral("3c"));
  EXPECT_FALSE(janela->teclado->esta_pressionada("1c"));
}

TEST_F(MaestroQuorvi, OSeletorMostraOsTitulosEmOrdemEComecaNoPrimeiro) {
  escrever_musica("b.txt", "nome: Segunda\nX 300\n");
  escrever_musica("a.txt", "nome: Primeira\nZ 300\n");
  QStringList titulos;
  QString titulo_janela, rotulo;
  int inicial = -1;
  no_proximo_modal([&](QWidget* w) {
    titulo_janela = w->windowTitle();
    rotulo = w->findChild<QLabel*>()->text();
    auto* combo = w->findChild<QComboBox*>();
    inicial = combo->currentIndex();
    for (int i = 0; i < combo->count(); ++i) titulos << combo->itemText(i);
    combo->setCurrentIndex(1);
    static_cast<QDialog*>(w)->accept();
  });
  QTest::keyClick(janela.get(), Qt::Key_F8);
  EXPECT_EQ(titulo_janela, u"Maestro Quorvi — escolher música"_qs);
  EXPECT_EQ(rotulo, u"Escolha a música que o Maestro Quorvi vai tocar:"_qs);
  EXPECT_EQ(titulos, (QStringList{"Primeira", "Segunda"}));
  EXPECT_EQ(inicial, 0);
  EXPECT_EQ(janela->_robo_nome, "Segunda");
  EXPECT_THAT(notas_presas(), ElementsAre("1d"));
}

TEST_F(MaestroQuorvi, CancelarOSeletorDeixaOMaestroParado) {
  escrever_musica("a.txt", "Z 300\n");
  no_proximo_modal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  QTest::keyClick(janela.get(), Qt::Key_F8);
  EXPECT_FALSE(janela->_robo_ativo);
  EXPECT_EQ(status(), "Maestro Quorvi cancelado");
  EXPECT_THAT(falas(), ElementsAre("Maestro Quorvi cancelado"));
}

struct CasoSemMusicas {
  bool criar_pasta;
  const char* mensagem;
};

class MaestroQuorviSemMusicas : public MaestroQuorvi, public ::testing::WithParamInterface<CasoSemMusicas> {};

TEST_P(MaestroQuorviSemMusicas, ExplicaEmUmaCaixaDeInformacao) {
  if (GetParam().criar_pasta) escrever_musica("so_comentario.txt", "# nada\nnome: Nada\nA 300\n");
  QString titulo, texto;
  QMessageBox::Icon icone = QMessageBox::NoIcon;
  no_proximo_modal([&](QWidget* w) {
    auto* caixa = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(caixa, nullptr);
    titulo = caixa->windowTitle();
    texto = caixa->text();
    icone = caixa->icon();
    caixa->accept();
  });
  QTest::keyClick(janela.get(), Qt::Key_F8);
  EXPECT_EQ(titulo, "Maestro Quorvi");
  EXPECT_EQ(texto, QString::fromUtf8(GetParam().mensagem));
  EXPECT_EQ(icone, QMessageBox::Information);
  EXPECT_FALSE(janela->_robo_ativo);
  EXPECT_EQ(status(), u"Maestro Quorvi: sem músicas"_qs);
  EXPECT_THAT(falas(), ElementsAre("Maestro Quorvi sem músicas"));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, MaestroQuorviSemMusicas,
    ::testing::Values(CasoSemMusicas{false,
                                     "A pasta musicas/ não foi encontrada ao lado do programa.\n\n"
                                     "Crie a pasta musicas/ e coloque arquivos .txt com as partituras (ex.: "
                                     "brilha_estrelinha.txt)."},
                      CasoSemMusicas{
                          true,
                          "Nenhuma música válida foi encontrada na pasta musicas/.\n\n"
                          "Adicione arquivos .txt no formato:\n  nome: Título da música\n  Z 400\n  pausa 200\n"
                          "Teclas válidas: Z S X D C V G B H N J M Q 2 W 3 E R 5 T 6 Y 7 U"}),
    [](const auto& info) { return std::string(info.param.criar_pasta ? "PastaSemMusicaValida" : "SemPasta"); });

TEST_F(MaestroQuorvi, FecharAJanelaSoltaANotaDoMaestroAntesDePararOAudio) {
  escrever_musica("a.txt", "Z 4000\n");
  escolher_com_f8();
  ASSERT_THAT(notas_presas(), ElementsAre("1c"));

  bool parou = false, nota_ainda_presa = true;
  float nivel_apos_liberacao = 1.0f;
  backend->ao_parar = [&] {
    parou = true;
    nota_ainda_presa = janela->_robo_nota_atual.has_value() || janela->teclado->esta_pressionada("1c");
    // Mixed now, a released voice ends within its 0.15 s release; one still held sounds on.
    std::vector<float> bloco(22050 * 2);
    player->callback(bloco.data(), 22050, 0);
    nivel_apos_liberacao = bloco.back();
  };
  janela->close();
  EXPECT_TRUE(parou);
  EXPECT_FALSE(nota_ainda_presa);
  EXPECT_EQ(nivel_apos_liberacao, 0.0f);
  EXPECT_FALSE(janela->_robo_timer->isActive());
  // Nothing is shown or spoken at close.
  EXPECT_THAT(falas(), ElementsAre("Maestro Quorvi tocando a"));
  backend->ao_parar = nullptr;
}

}  // namespace
}  // namespace quorvi

// Switches that meet other threads: two audio threads during a swap, abandoned switches (also
// one whose hanging opening succeeds after the mark), one switch at a time, and the connector.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "apoio_audio.h"
#include "audio/conector_dispositivo.h"
#include "esperar_eventos.h"

namespace quorvi::teste {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<AudioBackendFalso> backend_tres_placas() {
  auto b = std::make_shared<AudioBackendFalso>();
  b->apis = {{"ALSA", 0}};
  b->devs = {{"Placa 0", 0, 2, 44100.0, 0.1}, {"Placa 1", 0, 2, 48000.0, 0.1}, {"Placa 2", 0, 2, 44100.0, 0.1}};
  return b;
}

RegraFalha regra(int dispositivo, int taxa, std::string mensagem, std::chrono::milliseconds atraso = 0ms) {
  RegraFalha r;
  r.dispositivo = std::optional<int>(dispositivo);
  r.taxa = taxa;
  r.mensagem = std::move(mensagem);
  r.atraso = atraso;
  return r;
}

bool contem(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

std::ptrdiff_t posicao(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) - v.begin();
}

// Output-library threads: driver k runs the blocks of the streams whose number has parity k, so
// during a swap the old and the new stream are driven by two threads at once.
class Audio {
 public:
  explicit Audio(AudioBackendFalso& b) : _b(b) {
    for (int k = 0; k < 2; ++k) _threads.emplace_back([this, k] { rodar(k); });
  }
  ~Audio() { parar(); }
  void parar() {
    _fim = true;
    for (auto& t : _threads) {
      if (t.joinable()) t.join();
    }
  }
  int blocos() const { return _blocos; }
  bool fora_da_faixa() const { return _fora; }

 private:
  void rodar(int k) {
    std::vector<float> saida(2 * 256);
    while (!_fim) {
      for (auto& s : _b.streams()) {
        if (s->numero % 2 != k) continue;
        if (s->bloco(saida.data(), 256)) {
          ++_blocos;
          for (float v : saida) {
            if (!(v >= -1.0f && v <= 1.0f)) _fora = true;
          }
        }
      }
      std::this_thread::yield();
    }
  }
  AudioBackendFalso& _b;
  std::atomic<bool> _fim{false}, _fora{false};
  std::atomic<int> _blocos{0};
  std::vector<std::thread> _threads;
};

TEST(TrocaThreads, SwitchesDuringPlaybackWithTwoAudioThreads) {
  auto b = backend_tres_placas();
  MotorFalso m(b, 0, conjunto_simples(20000, 0.6f));
  // Each switch converts the set, and every opening takes a little while.
  RegraFalha devagar;
  devagar.mensagem = "";
  devagar.atraso = 10ms;
  b->regras = {regra(1, 44100, "Invalid sample rate"), regra(2, 48000, "Invalid sample rate"), devagar};
  Audio audio(*b);
  std::atomic<bool> trocando{true};
  std::thread worker([&] {
    for (int i = 0; i < 6; ++i) m.player->conectar_dispositivo(i % 2 == 0 ? 1 : 2, i + 1);
    trocando = false;
  });
  int n = 0;
  while (trocando) {  // the GUI thread plays on meanwhile
    m.player->tocar(n % 2 ? "4c" : "4d", 0.5 + 0.1 * (n % 5));
    if (n % 3 == 0) m.player->soltar("4c");
    m.player->set_sustain(n % 7 < 3);
    m.player->set_volume(0.2 + 0.01 * (n % 80));
    ++n;
    std::this_thread::sleep_for(100us);
  }
  worker.join();
  ASSERT_TRUE(esperar_sem_eventos([&] { return audio.blocos() > 50; }));
  audio.parar();
  EXPECT_FALSE(audio.fora_da_faixa());
  EXPECT_EQ(m.player->obter_dispositivo_saida(), std::optional<int>(2));
  EXPECT_EQ(m.player->obter_sample_rate(), 44100);
  EXPECT_EQ(b->streams().size(), 7u);
  m.player->confirmar_conexao(6);  // the last switch's previous stream is kept until then
  ASSERT_TRUE(esperar_sem_eventos([&] {
    auto s = b->stream(6);
    std::lock_guard g(s->mutex);
    return s->fechado;
  }));
  for (int i = 1; i <= 6; ++i) EXPECT_TRUE(b->stream(i)->fechado) << i;
}

TEST(TrocaThreads, AbandonedSwitchWhoseHangingOpeningSucceedsLate) {
  auto b = backend_tres_placas();
  b->regras = {regra(1, 44100, "Invalid sample rate"), regra(1, 48000, "", 300ms)};
  MotorFalso m(b, 0, conjunto_simples(20000));
  const Frames original = m.player->obter_sons().at("4c").frames;
  std::string erro;
  std::thread worker([&] {
    try {
      m.player->conectar_dispositivo(1, 7);
    } catch (const std::exception& e) {
      erro = e.what();
    }
  });
  ASSERT_TRUE(b->esperar_aberturas(3));  // start-up, the 44100 Hz attempt, the hanging one
  m.player->abandonar_conexao(7);
  worker.join();

  EXPECT_EQ(erro, ErroTrocaAbandonada().what());
  EXPECT_EQ(m.player->obter_dispositivo_saida(), std::optional<int>(0));
  EXPECT_EQ(m.player->obter_sample_rate(), 44100);
  EXPECT_EQ(m.player->obter_attack_samples(), 220);
  EXPECT_EQ(m.player->obter_release_samples(), 6615);
  EXPECT_EQ(m.player->obter_sons().at("4c").frames, original);
  const auto r = b->registro();
  EXPECT_TRUE(contem(r, "start #2"));  // the late opening did succeed ...
  EXPECT_TRUE(contem(r, "close #2"));  // ... and its stream was dropped
  EXPECT_FALSE(contem(r, "stop #1"));
  EXPECT_EQ(b->stream_rodando(), b->stream(1));
  EXPECT_EQ(b->aberturas_iniciadas(), 3);  // no further attempt after the mark

  m.player->tocar("4c");
  std::vector<float> saida(1024);
  ASSERT_TRUE(b->stream(1)->bloco(saida.data(), 512));
  EXPECT_EQ(saida[2 * 400], 0.5f);
}

TEST(TrocaThreads, VoiceKeepsItsFramesAfterThePutBack) {
  auto b = backend_tres_placas();
  b->regras = {regra(1, 44100, "Invalid sample rate"), regra(1, 48000, "Device busy", 150ms)};
  MotorFalso m(b, 0, conjunto_simples(20000));
  std::thread worker([&] { EXPECT_THROW(m.player->conectar_dispositivo(1, 3), std::runtime_error); });
  // The last attempt (48000 Hz, "high") has installed the converted set and hangs in its opening:
  // a note played now takes its frames from that set, which the failure then drops.
  ASSERT_TRUE(b->esperar_aberturas(5));
  m.player->tocar("4c");
  worker.join();
  EXPECT_EQ(m.player->obter_sample_rate(), 44100);
  EXPECT_EQ(m.player->num_notas_ativas(), 1u);
  std::vector<float> saida(1024);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(b->stream(1)->bloco(saida.data(), 512));
  EXPECT_EQ(saida[2 * 100], 0.5f);  // still sounding from frames no set holds any more
}

TEST(TrocaThreads, MarkBeforeTheSwitchStartsAndAfterItFailed) {
  auto b = backend_tres_placas();
  MotorFalso m(b, 0, conjunto_simples(100));
  m.player->abandonar_conexao(11);
  EXPECT_THROW(m.player->conectar_dispositivo(1, 11), ErroTrocaAbandonada);
  EXPECT_EQ(b->aberturas_iniciadas(), 1);
  // A token is marked for its own switch only.
  EXPECT_NO_THROW(m.player->conectar_dispositivo(1, 12));
  m.player->confirmar_conexao(12);
  ASSERT_EQ(m.player->obter_dispositivo_saida(), std::optional<int>(1));
  // The kept previous stream is closed on the engine's helper thread; the rules change after it.
  ASSERT_TRUE(esperar_sem_eventos([&] {
    auto s = b->stream(1);
    std::lock_guard g(s->mutex);
    return s->fechado;
  }));

  // The time-out fires after the switch has failed, before the window saw its report: the engine
  // stays where it was, and that late mark holds back no later switch.
  b->regras = {regra(2, 44100, "Device unavailable"), regra(2, 48000, "Device unavailable")};
  try {
    m.player->conectar_dispositivo(2, 13);
    ADD_FAILURE() << "no error";
  } catch (const ErroTrocaAbandonada&) {
    ADD_FAILURE() << "refused as abandoned";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Device unavailable"), std::string::npos) << e.what();
  }
  m.player->abandonar_conexao(13);
  EXPECT_EQ(m.player->obter_dispositivo_saida(), std::optional<int>(1));
  EXPECT_EQ(b->stream_rodando(), b->stream(2));
  const int aberturas = b->aberturas_iniciadas();
  EXPECT_NO_THROW(m.player->conectar_dispositivo(0, 14));
  EXPECT_EQ(m.player->obter_dispositivo_saida(), std::optional<int>(0));
  m.player.reset();  // ends any undo still under way
  // Switch 14's one opening, and none of an undo.
  EXPECT_EQ(b->aberturas_iniciadas(), aberturas + 1);
}

TEST(TrocaThreads, MarkJustAfterTheSwitchCompletedRevertsIt) {
  auto b = backend_tres_placas();
  b->regras = {regra(1, 44100, "Invalid sample rate")};
  MotorFalso m(b, 0, conjunto_simples(20000));
  const Frames original = m.player->obter_sons().at("4c").frames;
  m.player->conectar_dispositivo(1, 8);
  ASSERT_EQ(m.player->obter_sample_rate(), 48000);
  m.player->abandonar_conexao(8);
  ASSERT_TRUE(esperar_sem_eventos([&] { return m.player->obter_dispositivo_saida() == std::optional<int>(0); }));
  ASSERT_TRUE(esperar_sem_eventos([&] {
    auto s = b->stream(2);
    std::lock_guard g(s->mutex);
    return s->fechado;
  }));
  EXPECT_EQ(m.player->obter_sample_rate(), 44100);
  EXPECT_EQ(m.player->obter_attack_samples(), 220);
  EXPECT_EQ(m.player->obter_sons().at("4c").frames, original);  // the very set from before
  EXPECT_EQ(b->streams().size(), 2u);                           // the previous stream, kept stopped, started again
  EXPECT_TRUE(b->stream(1)->rodando());

  // Once confirmed, a switch stays.
  m.player->conectar_dispositivo(1, 9);
  m.player->confirmar_conexao(9);
  m.player->abandonar_conexao(9);
  m.player.reset();  // joins any undo thread
  EXPECT_EQ(b->streams().size(), 3u);
}

TEST(TrocaThreads, OnlyOneSwitchAtATimeTheSecondWaits) {
  auto b = backend_tres_placas();
  b->regras = {regra(1, 44100, "", 200ms)};
  MotorFalso m(b, 0, conjunto_simples(100));
  std::thread a([&] { m.player->conectar_dispositivo(1, 1); });
  ASSERT_TRUE(b->esperar_aberturas(2));
  std::thread c([&] { m.player->conectar_dispositivo(2, 2); });
  a.join();
  c.join();
  const auto r = b->registro();
  EXPECT_LT(posicao(r, "stop #1"), posicao(r, "abrir dispositivo=2 taxa=44100 inicio"));
  EXPECT_EQ(m.player->obter_dispositivo_saida(), std::optional<int>(2));
}

// ---- The connector ----------------------------------------------------------------------------

struct Relatorio {
  bool sucesso;
  int token;
  QString texto;
  bool na_thread_da_gui;
};

struct Janela {
  QObject contexto;
  std::vector<Relatorio> relatorios;
  explicit Janela(ConectorDispositivo& c) {
    QObject::connect(&c, &ConectorDispositivo::sucesso, &contexto, [this](int t, const QString& n) {
      relatorios.push_back({true, t, n, QThread::currentThread() == QCoreApplication::instance()->thread()});
    });
    QObject::connect(&c, &ConectorDispositivo::falha, &contexto, [this](int t, const QString& msg) {
      relatorios.push_back({false, t, msg, QThread::currentThread() == QCoreApplication::instance()->thread()});
    });
  }
  bool esperar(std::size_t n) {
    return QTest::qWaitFor([&] { return relatorios.size() >= n; }, 5000);
  }
};

TEST(Conector, ReportsEachTokenQueuedToTheGuiThread) {
  auto b = backend_tres_placas();
  b->regras = {regra(1, 44100, "", 150ms)};
  MotorFalso m(b, 0, conjunto_simples(100));
  ConectorDispositivo conector(m.player.get());
  Janela janela(conector);
  conector.conectar(21, 1, QStringLiteral("Placa 1 [hw:1]"));
  conector.conectar(22, 2, QStringLiteral("Placa 2"));
  EXPECT_TRUE(janela.relatorios.empty());  // returned at once, nothing delivered outside the event loop
  ASSERT_TRUE(janela.esperar(2));
  std::map<int, QString> nomes;
  for (const auto& r : janela.relatorios) {
    EXPECT_TRUE(r.sucesso);
    EXPECT_TRUE(r.na_thread_da_gui);
    nomes[r.token] = r.texto;
  }
  EXPECT_EQ(nomes[21], QStringLiteral("Placa 1 [hw:1]"));
  EXPECT_EQ(nomes[22], QStringLiteral("Placa 2"));
}

TEST(Conector, FailureCarriesTheEngineMessageUnchanged) {
  auto b = backend_tres_placas();
  MotorFalso m(b, 0, conjunto_simples(100));
  b->regras = {regra(2, 44100, "Device unavailable"), regra(2, 48000, "Device unavailable")};
  std::string esperado;
  try {
    m.player->conectar_dispositivo(2);
  } catch (const std::exception& e) {
    esperado = e.what();
  }
  ConectorDispositivo conector(m.player.get());
  Janela janela(conector);
  conector.conectar(3, 2, QStringLiteral("Placa 2"));
  ASSERT_TRUE(janela.esperar(1));
  EXPECT_FALSE(janela.relatorios[0].sucesso);
  EXPECT_EQ(janela.relatorios[0].token, 3);
  EXPECT_EQ(janela.relatorios[0].texto.toStdString(), esperado);
  EXPECT_NE(esperado.find(" | "), std::string::npos);
}

TEST(Conector, AbandonBetweenTheSwitchAndTheWindowSeeingItsSuccess) {
  auto b = backend_tres_placas();
  MotorFalso m(b, 0, conjunto_simples(100));
  ConectorDispositivo conector(m.player.get());
  Janela janela(conector);
  conector.conectar(31, 1, QStringLiteral("Placa 1"));
  // The switch completes on the worker while the GUI thread is busy (no events processed) ...
  ASSERT_TRUE(esperar_sem_eventos([&] { return m.player->obter_dispositivo_saida() == std::optional<int>(1); }));
  conector.abandonar(31);  // ... and the time-out fires before the success is delivered.
  ASSERT_TRUE(janela.esperar(1));
  EXPECT_TRUE(janela.relatorios[0].sucesso);  // the window ignores it: the token is no longer current
  ASSERT_TRUE(esperar_sem_eventos([&] { return m.player->obter_dispositivo_saida() == std::optional<int>(0); }));
  ASSERT_TRUE(esperar_sem_eventos([&] { return b->stream_rodando() == b->stream(1); }));
  EXPECT_EQ(b->streams().size(), 2u);
}

// Holds every opening after the start-up's until the test lets it go: a device that is slow to open.
class BackendQueDemoraAAbrir : public AudioBackendFalso {
 public:
  std::unique_ptr<StreamSaida> abrir_stream(const ParametrosStream& p, AudioCallback cb) override {
    {
      std::unique_lock g(_m);
      if (++_aberturas > 1) {
        _presa = true;
        _cv.notify_all();
        _cv.wait(g, [&] { return _liberada; });
      }
    }
    return AudioBackendFalso::abrir_stream(p, std::move(cb));
  }
  bool esperar_presa() {
    std::unique_lock g(_m);
    return _cv.wait_for(g, 5s, [&] { return _presa; });
  }
  void liberar() {
    {
      std::lock_guard g(_m);
      _liberada = true;
    }
    _cv.notify_all();
  }

 private:
  std::mutex _m;
  std::condition_variable _cv;
  int _aberturas = 0;
  bool _presa = false, _liberada = false;
};

TEST(Conector, DestroyedWhileItsWorkerIsStillOpeningTheDevice) {
  auto b = std::make_shared<BackendQueDemoraAAbrir>();
  b->devs = backend_tres_placas()->devs;
  MotorFalso m(b, 0, conjunto_simples(100));
  auto conector = std::make_unique<ConectorDispositivo>(m.player.get());
  auto janela = std::make_unique<Janela>(*conector);
  conector->conectar(41, 1, QStringLiteral("Placa 1"));
  ASSERT_TRUE(b->esperar_presa());
  conector.reset();  // the window closes while the worker waits on the device
  b->liberar();
  // The switch ends on the worker (obter_sons waits for it), which then finds nobody to tell: a
  // worker reaching the destroyed connector shows under the sanitizers.
  (void)m.player->obter_sons();
  EXPECT_EQ(m.player->obter_dispositivo_saida(), std::optional<int>(1));
  QTest::qWait(100);
  EXPECT_TRUE(janela->relatorios.empty());
}

}  // namespace
}  // namespace quorvi::teste

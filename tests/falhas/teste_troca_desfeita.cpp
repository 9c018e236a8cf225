// A switch that has swapped its stream and is then abandoned (the time-out came first). The
// previous stream was kept open and stopped: the engine starts it again; when it cannot, it opens
// the previous device anew; when that fails too, the switch stays, and the window's label, saved
// name and speech follow the device that plays.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/conector_dispositivo.h"
#include "audio/dispositivos_saida.h"
#include "audio/piano_player.h"
#include "backend_com_falhas.h"
#include "dependencias_teste.h"
#include "dialogo_modal.h"
#include "esperar_eventos.h"
#include "settings/configuracao.h"
#include "speech_output_gravador.h"
#include "ui/piano_app.h"

namespace quorvi::teste {
namespace {

using namespace std::chrono_literals;

ConjuntoSons sons_de_teste() {
  ConjuntoSons sons;
  sons["1c"] = Amostra{std::make_shared<const std::vector<float>>(4096 * 2, 0.25f), 44100};
  return sons;
}

// Device 0 takes every rate, device 1 only 48000 Hz, so a switch there converts the set.
std::shared_ptr<BackendComFalhas> backend_duas_placas() {
  auto falso = std::make_shared<AudioBackendFalso>();
  falso->devs = {{"Saída falsa", 0, 2, 44100.0, 0.1}, {"Fones USB", 0, 2, 48000.0, 0.1}};
  RegraFalha so_48k;
  so_48k.dispositivo = std::optional<int>(1);
  so_48k.taxa = 44100;
  so_48k.mensagem = "Invalid sample rate";
  falso->regras = {so_48k};
  return std::make_shared<BackendComFalhas>(falso);
}

// What the engine told about a switch it could not turn back.
struct Aviso {
  std::mutex m;
  std::vector<std::pair<int, std::optional<int>>> recebidos;
  PianoPlayer::AvisoTrocaMantida funcao() {
    return [this](int token, std::optional<int> d) {
      std::lock_guard g(m);
      recebidos.emplace_back(token, d);
    };
  }
  std::size_t quantos() {
    std::lock_guard g(m);
    return recebidos.size();
  }
};

struct CasoDesfazer {
  const char* nome;
  bool falhar_stop_na_troca;  // the old stream's stop fails at the swap: nothing is kept to restart
  int falhas_start;           // then, on the previous device: starts that fail ...
  int falhas_abrir;           // ... and openings that fail
  bool volta;                 // the engine ends on the previous device
  bool mesmo_stream;          // ... with the very stream it had before
};

class Desfazer : public ::testing::TestWithParam<CasoDesfazer> {};

TEST_P(Desfazer, EndsWhereTheWindowIsTold) {
  const CasoDesfazer& c = GetParam();
  auto backend = backend_duas_placas();
  auto player = std::make_unique<PianoPlayer>(sons_de_teste(), 0, 1.0, backend);
  const Frames original = player->obter_sons().at("1c").frames;
  ThreadAudio audio(*backend);

  Roteiro troca;
  troca.ativo = true;
  troca.alvo = 0;
  troca.falhar_stop = c.falhar_stop_na_troca;
  backend->definir(troca);
  player->conectar_dispositivo(1, 5);
  backend->definir({});
  ASSERT_EQ(player->obter_dispositivo_saida(), std::optional<int>(1));
  ASSERT_EQ(player->obter_sample_rate(), 48000);
  const auto vistos = backend->vistos();
  ASSERT_EQ(vistos.size(), 2u);
  const auto& s1 = vistos[0];
  const auto& s2 = vistos[1];
  ASSERT_EQ(backend->ocupados(), 0);
  const auto r = backend->falso().registro();
  EXPECT_LT(std::find(r.begin(), r.end(), "start #2"), std::find(r.begin(), r.end(), "stop #1"));
  if (c.falhar_stop_na_troca) {
    EXPECT_TRUE(s1->parada_falhou() && !s1->destruido && !s1->fechado);  // close not tried, kept
  } else {
    EXPECT_TRUE(s1->parado && !s1->fechado && !s1->destruido);  // stopped and kept open
  }

  Roteiro volta;
  volta.ativo = true;
  volta.alvo = 0;
  volta.falhas_start = c.falhas_start;
  volta.falhas_abrir = c.falhas_abrir;
  backend->definir(volta);
  Aviso aviso;
  player->abandonar_conexao(5, aviso.funcao());
  const std::optional<int> destino = c.volta ? 0 : 1;
  ASSERT_TRUE(esperar_eventos([&] {
    return backend->rodando().size() == 1 && backend->vivos() == 1 && backend->ocupados() == 0 &&
           player->obter_dispositivo_saida() == destino && (c.volta || aviso.quantos() == 1);
  })) << c.nome;

  const auto rodando = backend->rodando().at(0);
  if (c.volta) {
    EXPECT_EQ(player->obter_sample_rate(), 44100);
    EXPECT_EQ(player->obter_sons().at("1c").frames, original);
    EXPECT_EQ(aviso.quantos(), 0u);
    EXPECT_EQ(rodando->dispositivo, std::optional<int>(0));
    if (c.mesmo_stream) {
      EXPECT_EQ(rodando, s1);
      EXPECT_EQ(backend->vistos().size(), 2u);  // nothing opened anew
    } else {
      EXPECT_EQ(backend->vistos().size(), 3u);
    }
    EXPECT_TRUE(s2->parado && s2->fechado);
  } else {
    EXPECT_EQ(rodando, s2);
    EXPECT_EQ(player->obter_sample_rate(), 48000);
    EXPECT_TRUE(s1->fechado);
    std::lock_guard g(aviso.m);
    EXPECT_EQ(aviso.recebidos.at(0), std::make_pair(5, std::optional<int>(1)));
  }
  // A voice still sounds on the device in use.
  audio.pausar();
  player->tocar("1c");
  std::vector<float> bloco(512 * 2);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(rodando->estado->bloco(bloco.data(), 512));
  EXPECT_NEAR(bloco[2 * 300], 0.25f, 0.05f);
  audio.retomar();
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Desfazer,
    ::testing::Values(CasoDesfazer{"o stream anterior recomeça", false, 0, 0, true, true},
                      CasoDesfazer{"o stream anterior não recomeça: reaberto", false, 1, 0, true, false},
                      CasoDesfazer{"o stop do anterior falhou na troca: reaberto", true, 0, 0, true, false},
                      CasoDesfazer{"nem recomeça nem reabre: a troca fica", false, 1000, 1000, false, false}),
    [](const auto& info) { return "caso" + std::to_string(info.index); });

// A confirmed switch stays, and its previous stream is closed off the window's thread.
TEST(Confirmar, ClosesThePreviousStreamOffTheCallersThreadAndStays) {
  auto backend = backend_duas_placas();
  auto player = std::make_unique<PianoPlayer>(sons_de_teste(), 0, 1.0, backend);
  player->conectar_dispositivo(1, 7);
  const auto s1 = backend->vistos().at(0);
  player->confirmar_conexao(7);
  ASSERT_TRUE(esperar_eventos([&] { return backend->vivos() == 1 && backend->ocupados() == 0; }));
  EXPECT_TRUE(s1->fechado);
  EXPECT_NE(s1->fechado_em, std::this_thread::get_id());
  Aviso aviso;
  player->abandonar_conexao(7, aviso.funcao());
  player.reset();  // the helper runs anything it was given before the engine goes
  EXPECT_EQ(backend->vistos().size(), 2u);
  EXPECT_EQ(aviso.quantos(), 0u);
}

// Through the window: the worker has swapped and reported, the time-out is handled first, and the
// previous device (the system default) can neither be started nor opened again.
TEST(JanelaTrocaDesfeita, WhenTheUndoFailsTheWindowNamesTheDeviceThatPlays) {
  QTemporaryDir pasta;
  ASSERT_TRUE(pasta.isValid());
  const std::string arquivo = pasta.filePath(QStringLiteral("piano_config.dat")).toStdString();
  auto backend = backend_duas_placas();
  auto player = std::make_unique<PianoPlayer>(sons_de_teste(), std::nullopt, 1.0, backend);
  Configuracao config;
  std::shared_ptr<SpeechOutputGravador::Lista> falas;
  auto janela =
      std::make_unique<PianoApp>(player.get(), &config, dependencias_de_teste(falas, pasta.path().toStdString()));
  ASSERT_EQ(janela->rotulo_dispositivo->text(), QStringLiteral("Dispositivo: Padrão do sistema"));
  const auto entradas = listar_dispositivos_saida(*backend);
  int linha = -1;
  for (std::size_t i = 0; i < entradas.size(); ++i) {
    if (entradas[i].indice == std::optional<int>(1)) linha = static_cast<int>(i);
  }
  ASSERT_GE(linha, 0);
  const QString nome = QString::fromStdString(entradas[static_cast<std::size_t>(linha)].nome);

  std::atomic<int> sucessos{0};
  QObject vigias;
  QObject::connect(
      janela->_conector_dispositivo.get(), &ConectorDispositivo::sucesso, &vigias,
      [&](int, const QString&) { sucessos++; }, Qt::DirectConnection);
  std::vector<QMessageBox::Icon> caixas;
  em_cada_modal(&vigias, [&](QWidget* w) {
    if (auto* caixa = qobject_cast<QMessageBox*>(w)) {
      caixas.push_back(caixa->icon());
      caixa->accept();
    } else if (w->windowTitle() == QStringLiteral("Escolher dispositivo de saída de áudio")) {
      w->findChild<QComboBox*>()->setCurrentIndex(linha);
      qobject_cast<QDialog*>(w)->accept();
    }
  });

  QTest::keyPress(janela.get(), Qt::Key_D, Qt::AltModifier);
  QTest::keyRelease(janela.get(), Qt::Key_D, Qt::AltModifier);
  ASSERT_TRUE(janela->_conexao_dispositivo_pendente);
  const int token = janela->_token_conexao_dispositivo;
  // The window's thread is busy while the worker swaps and reports (no event is handled) ...
  ASSERT_TRUE(esperar_sem_eventos([&] { return sucessos > 0; }));
  ASSERT_EQ(sucessos, 1);
  // ... the previous device fails from now on, and the time-out is handled first.
  Roteiro sem_volta;
  sem_volta.ativo = true;
  sem_volta.alvo = std::nullopt;
  sem_volta.falhas_start = 1000;
  sem_volta.falhas_abrir = 1000;
  backend->definir(sem_volta);
  janela->_timeout_conexao_dispositivo(token, nome);

  const QString rotulo = QStringLiteral("Dispositivo: ") + nome;
  ASSERT_TRUE(esperar_eventos([&] { return janela->rotulo_dispositivo->text() == rotulo; }))
      << janela->rotulo_dispositivo->text().toStdString();
  ASSERT_TRUE(esperar_eventos([&] { return backend->vivos() == 1 && backend->ocupados() == 0; }));
  EXPECT_EQ(player->obter_dispositivo_saida(), std::optional<int>(1));
  ASSERT_EQ(backend->rodando().size(), 1u);
  EXPECT_EQ(backend->rodando()[0]->dispositivo, std::optional<int>(1));
  EXPECT_EQ(janela->_nome_dispositivo_atual(), nome);
  EXPECT_EQ(config.dispositivo_saida_nome, nome.toStdString());
  EXPECT_EQ(carregar_config_de(arquivo).dispositivo_saida_nome, nome.toStdString());
  EXPECT_EQ(resolver_indice_dispositivo_por_nome(config.dispositivo_saida_nome, *backend), std::optional<int>(1));
  std::vector<std::string> falado;
  for (const auto& f : *falas) falado.push_back(f.texto);
  EXPECT_EQ(falado,
            (std::vector<std::string>{
                nome.toStdString(),  // the chooser speaks the entry moved to
                "Tempo esgotado ao tentar conectar",
                "Não foi possível voltar ao dispositivo anterior. Dispositivo de áudio: " + nome.toStdString()}));
  EXPECT_EQ(caixas, std::vector<QMessageBox::Icon>{QMessageBox::Warning});
  EXPECT_EQ(janela->statusBar()->currentMessage(), QStringLiteral("Falha ao trocar de dispositivo (tempo esgotado)"));

  // As in the program, the window and the engine outlive the detached worker's last signal.
  janela->hide();
  static std::vector<std::unique_ptr<PianoApp>> janelas;
  static std::vector<std::unique_ptr<PianoPlayer>> players;
  janelas.push_back(std::move(janela));
  players.push_back(std::move(player));
}

}  // namespace
}  // namespace quorvi::teste

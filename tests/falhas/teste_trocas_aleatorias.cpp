// 500 output-device switches through the window's dialog, each with a random fault of the back-end
// (openings or starts that fail, a failed stop of the old stream, an opening that hangs past the
// time-out and then succeeds or fails, a stop of the old stream that hangs past the time-out, a
// time-out just after the worker's success, also when the previous device then cannot be started
// or opened again, a cancel, a new attempt while the abandoned worker still hangs), while an audio
// thread runs every stream and MIDI notes come in. After each step: one stream runs, the label,
// the settings file and the engine name the same device, the file reads back, and a note still
// sounds and ends.
//
// The seed is printed; QUORVI_SEMENTE=<n> replays a run.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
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
#include "midi_input_fila.h"
#include "settings/configuracao.h"
#include "speech_output_gravador.h"
#include "ui/piano_app.h"

namespace quorvi::teste {
namespace {

constexpr int PASSOS = 500;
constexpr unsigned SEMENTE_PADRAO = 20261221;
constexpr float NIVEL_1C = 0.25f;  // the note of key Z in the lowest window
const QString TITULO_ESCOLHA = QStringLiteral("Escolher dispositivo de saída de áudio");

enum class Desfecho {
  sucesso,
  abrir_falha_parcial,  // the first attempts fail at opening, a later one runs
  abrir_falha_total,
  start_falha_parcial,
  start_falha_total,
  stop_antigo_falha,             // the switch runs; stopping the old stream fails
  trava_tempo_sucesso,           // the opening hangs, the time-out comes, then the opening succeeds
  trava_tempo_falha,             // ... then the opening fails
  trava_cancelar,                // the opening hangs, "Cancelar", then it succeeds
  trava_tempo_e_nova,            // time-out, and a new attempt while the abandoned worker still hangs
  tempo_apos_sucesso,            // the worker has swapped and reported, the time-out comes first
  tempo_apos_sucesso_e_nova,     // ... and a new attempt races the engine's undo of that switch
  tempo_apos_sucesso_reabrir,    // ... the previous stream cannot start again: its device is reopened
  tempo_apos_sucesso_sem_volta,  // ... the previous device can neither start nor open: the switch stays
  trava_parada_tempo,            // the old stream's stop hangs, the time-out comes meanwhile
};
constexpr int NUM_DESFECHOS = 15;

const char* nome_desfecho(Desfecho d) {
  static const char* nomes[] = {"sucesso",
                                "abrir_falha_parcial",
                                "abrir_falha_total",
                                "start_falha_parcial",
                                "start_falha_total",
                                "stop_antigo_falha",
                                "trava_tempo_sucesso",
                                "trava_tempo_falha",
                                "trava_cancelar",
                                "trava_tempo_e_nova",
                                "tempo_apos_sucesso",
                                "tempo_apos_sucesso_e_nova",
                                "tempo_apos_sucesso_reabrir",
                                "tempo_apos_sucesso_sem_volta",
                                "trava_parada_tempo"};
  return nomes[static_cast<int>(d)];
}

ConjuntoSons sons_de_teste() {
  // Constant levels, so a note's level survives the rate conversions of many switches.
  const std::map<std::string, float> niveis = {{"1c", NIVEL_1C}, {"5c", 0.125f}, {"6c", 0.0625f}};
  ConjuntoSons sons;
  for (const auto& [nota, nivel] : niveis) {
    sons[nota] = Amostra{std::make_shared<const std::vector<float>>(4096 * 2, nivel), 44100};
  }
  return sons;
}

using Relogio = std::chrono::steady_clock;

class TrocasAleatorias : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pasta.isValid());
    falso = std::make_shared<AudioBackendFalso>();
    // Three rates, so that switches convert the set back and forth.
    falso->devs = {
        {"Saída falsa", 0, 2, 44100.0, 0.1}, {"Fones USB", 0, 2, 48000.0, 0.1}, {"HDMI", 0, 2, 96000.0, 0.1}};
    backend = std::make_shared<BackendComFalhas>(falso);
    player = std::make_unique<PianoPlayer>(sons_de_teste(), std::nullopt, 1.0, backend);

    DependenciasJanela deps = dependencias_de_teste(falas, pasta.path().toStdString());
    janela = std::make_unique<PianoApp>(player.get(), &config, std::move(deps));

    for (const auto& d : listar_dispositivos_saida(*backend)) entradas.push_back(d);

    // The worker's reports, counted after the window has handled each one (queued after it) ...
    auto* conector = janela->_conector_dispositivo.get();
    QObject::connect(conector, &ConectorDispositivo::sucesso, vigias.get(),
                     [this](int token, const QString&) { relatos[token]++, total_relatos++; });
    QObject::connect(conector, &ConectorDispositivo::falha, vigias.get(),
                     [this](int token, const QString&) { relatos[token]++, total_relatos++; });
    // ... and the moment a success is emitted, on the worker thread.
    QObject::connect(
        conector, &ConectorDispositivo::sucesso, vigias.get(), [this](int, const QString&) { sucessos_emitidos++; },
        Qt::DirectConnection);
    QObject::connect(janela->statusBar(), &QStatusBar::messageChanged, vigias.get(), [this](const QString& s) {
      if (!s.isEmpty()) mensagens.push_back(s);
    });

    // Plays the user at every modal window: picks the planned row, closes each message box.
    em_cada_modal(vigias.get(), [this](QWidget* w) {
      if (auto* caixa = qobject_cast<QMessageBox*>(w)) {
        caixas.push_back({caixa->icon(), caixa->text()});
        caixa->accept();
      } else if (w->windowTitle() == TITULO_ESCOLHA) {
        auto* combo = w->findChild<QComboBox*>();
        preselecionada = combo->currentIndex();
        // The chooser speaks the entry moved to; the steps read what the attempt says.
        const auto falado = falas->size();
        combo->setCurrentIndex(linha_planejada);
        falas->resize(falado);
        qobject_cast<QDialog*>(w)->accept();
      }
    });

    audio = std::make_unique<ThreadAudio>(*backend);
    batida = Relogio::now().time_since_epoch().count();
    cao_de_guarda = std::thread([this] {
      while (!fim_guarda) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto parado = Relogio::now() - Relogio::time_point(Relogio::duration(batida.load()));
        if (parado > std::chrono::seconds(30)) {
          std::fprintf(stderr, "Sem progresso há 30 s: passo %d, fase %s, semente %u\n", passo_atual.load(),
                       fase.load(), semente);
          std::fflush(stderr);
          std::abort();
        }
      }
    });
  }

  // A detached worker may still be returning from its last signal: as in the program, where
  // they live for the whole run, the window and the engine are kept to the end of the process.
  void TearDown() override {
    backend->soltar_tudo();
    audio.reset();
    fim_guarda = true;
    if (cao_de_guarda.joinable()) cao_de_guarda.join();
    vigias.reset();
    if (!HasFailure()) {
      // Every worker has reported: the queued confirmations run, then the engine goes and joins
      // the threads that turned abandoned switches back.
      esperar([] { return false; }, "fim", 200);
      player.reset();
    }
    struct Retidos {
      std::vector<std::unique_ptr<PianoApp>> janelas;
      std::vector<std::unique_ptr<PianoPlayer>> players;
      std::vector<std::shared_ptr<BackendComFalhas>> backends;
    };
    static auto* retidos = new Retidos();
    janela->hide();
    retidos->janelas.push_back(std::move(janela));
    retidos->players.push_back(std::move(player));
    retidos->backends.push_back(backend);
  }

  std::string arquivo_config() const { return pasta.filePath(QStringLiteral("piano_config.dat")).toStdString(); }

  void bater(const char* f) {
    fase = f;
    batida = Relogio::now().time_since_epoch().count();
  }

  // Spins the event loop until pronto() holds; false when the time runs out.
  bool esperar(const std::function<bool()>& pronto, const char* f, int limite_ms = 10000) {
    bater(f);
    return esperar_eventos(pronto, limite_ms);
  }

  int linha_de(const std::optional<int>& indice) const {
    for (std::size_t i = 0; i < entradas.size(); ++i) {
      if (entradas[i].indice == indice) return static_cast<int>(i);
    }
    return 0;
  }

  int taxa_padrao(const std::optional<int>& indice) const {
    return static_cast<int>(
        falso->devs[static_cast<std::size_t>(indice ? *indice : falso->padrao.value())].taxa_padrao);
  }

  // The rates a switch tries, in order: the current one first.
  static std::vector<int> candidatas(int atual, int padrao) {
    std::vector<int> v{atual};
    for (int t : {padrao, 48000, 44100}) {
      if (std::find(v.begin(), v.end(), t) == v.end()) v.push_back(t);
    }
    return v;
  }

  // Alt+D and the chooser on the given row; the attempt is pending afterwards. The engine's device
  // is preselected (or, while it turns a switch back, the device it is leaving).
  void iniciar_tentativa(int linha, std::optional<int> tambem_preselecionavel = std::nullopt) {
    linha_planejada = linha;
    preselecionada = -1;
    bater("escolha");
    QTest::keyPress(janela.get(), Qt::Key_D, Qt::AltModifier);
    QTest::keyRelease(janela.get(), Qt::Key_D, Qt::AltModifier);
    ++tentativas;
    if (preselecionada != linha_de(em_uso.indice)) {
      ASSERT_TRUE(tambem_preselecionavel) << "the device in use is not preselected";
      ASSERT_EQ(preselecionada, linha_de(*tambem_preselecionavel)) << "the device in use is not preselected";
    }
    ASSERT_TRUE(janela->_conexao_dispositivo_pendente);
    ASSERT_EQ(janela->_token_conexao_dispositivo, 2 * tentativas - 1);
    ASSERT_TRUE(janela->_progresso_dispositivo);
  }

  // Alt+D while an attempt is pending: only the information box.
  void alt_d_pendente() {
    const int token = janela->_token_conexao_dispositivo;
    QProgressDialog* progresso = janela->_progresso_dispositivo;
    const std::size_t n = caixas.size();
    QTest::keyPress(janela.get(), Qt::Key_D, Qt::AltModifier);
    QTest::keyRelease(janela.get(), Qt::Key_D, Qt::AltModifier);
    ASSERT_EQ(caixas.size(), n + 1);
    EXPECT_EQ(caixas.back().icone, QMessageBox::Information);
    EXPECT_EQ(janela->_token_conexao_dispositivo, token);
    EXPECT_TRUE(janela->_conexao_dispositivo_pendente);
    EXPECT_EQ(janela->_progresso_dispositivo, progresso);
  }

  void clicar_cancelar() {
    ASSERT_TRUE(janela->_progresso_dispositivo);
    QPushButton* cancelar = nullptr;
    for (auto* b : janela->_progresso_dispositivo->findChildren<QPushButton*>()) {
      if (b->text() == QStringLiteral("Cancelar")) cancelar = b;
    }
    ASSERT_TRUE(cancelar);
    cancelar->click();
  }

  // Notes from the MIDI keyboard while the switch works, some under the pedal.
  void notas_midi(std::mt19937& rng) {
    janela->_midi_nota_pressionada(QStringLiteral("5c"), 0.9);
    if (rng() % 2) janela->_midi_pedal_mudou(true);
    janela->_midi_nota_pressionada(QStringLiteral("6c"), 0.5);
    if (rng() % 2) janela->_midi_nota_solta(QStringLiteral("5c"));
  }
  void soltar_midi() {
    janela->_midi_nota_solta(QStringLiteral("5c"));
    janela->_midi_nota_solta(QStringLiteral("6c"));
    janela->_midi_pedal_mudou(false);
  }

  // The device that the window, the settings and the engine should all name.
  struct EmUso {
    std::optional<int> indice;                             // the engine's device index
    QString rotulo = QStringLiteral("Padrão do sistema");  // after "Dispositivo: "
    std::optional<std::string> nome_salvo;                 // "dispositivo_saida_nome"
    int taxa = 44100;
  } em_uso;

  void verificar_acordo() {
    bater("acordo");
    ASSERT_FALSE(janela->_conexao_dispositivo_pendente);
    ASSERT_FALSE(janela->_progresso_dispositivo);
    ASSERT_EQ(janela->_token_conexao_dispositivo, 2 * tentativas);

    const std::optional<int> indice = player->obter_dispositivo_saida();
    ASSERT_EQ(indice, em_uso.indice);
    ASSERT_EQ(player->obter_sample_rate(), em_uso.taxa);
    ASSERT_EQ(janela->rotulo_dispositivo->text(), QStringLiteral("Dispositivo: ") + em_uso.rotulo);
    ASSERT_EQ(janela->_nome_dispositivo_atual(),
              indice ? entradas[static_cast<std::size_t>(linha_de(indice))].nome.c_str() : "Padrão do sistema");

    // The saved name leads the next start to the device in use, and the file reads back whole.
    ASSERT_EQ(config.dispositivo_saida_nome, em_uso.nome_salvo);
    ASSERT_EQ(resolver_indice_dispositivo_por_nome(em_uso.nome_salvo, *backend), indice);
    if (em_uso.nome_salvo || QFileInfo::exists(QString::fromStdString(arquivo_config()))) {
      const Configuracao lida = carregar_config_de(arquivo_config());
      ASSERT_EQ(lida.dispositivo_saida_nome, em_uso.nome_salvo);
      ASSERT_EQ(lida.volume, config.volume);
      ASSERT_EQ(lida.sustain_fixo, config.sustain_fixo);
    }

    // One stream runs, the engine holds no other, and it is the one on the engine's device.
    const auto rodando = backend->rodando();
    ASSERT_EQ(rodando.size(), 1u);
    ASSERT_EQ(backend->vivos(), 1);
    ASSERT_EQ(rodando[0]->dispositivo, indice);
    ASSERT_EQ(rodando[0]->taxa, em_uso.taxa);
  }

  // With the audio thread paused: every voice ends, then key Z sounds at its level and ends.
  void verificar_vozes() {
    bater("vozes");
    audio->pausar();
    struct Retomar {
      ThreadAudio& a;
      ~Retomar() { a.retomar(); }
    } retomar{*audio};
    const auto rodando = backend->rodando();
    ASSERT_EQ(rodando.size(), 1u);
    auto& stream = *rodando[0]->estado;
    std::vector<float> bloco(512 * 2);
    const auto esgotar = [&] {
      for (int i = 0; i < 60 && player->num_notas_ativas() > 0; ++i) stream.bloco(bloco.data(), 512);
      return player->num_notas_ativas() == 0;
    };
    ASSERT_TRUE(esgotar()) << player->num_notas_ativas() << " voices still sound after their release";

    QTest::keyPress(janela.get(), Qt::Key_Z);
    ASSERT_EQ(player->num_notas_ativas(), 1u);
    ASSERT_TRUE(stream.bloco(bloco.data(), 512));  // the attack
    ASSERT_TRUE(stream.bloco(bloco.data(), 512));
    float pico = 0;
    for (float x : bloco) pico = std::max(pico, std::abs(x));
    const double esperado = NIVEL_1C * player->obter_volume();
    EXPECT_NEAR(pico, esperado, 0.25 * esperado) << "key Z at " << em_uso.taxa << " Hz";
    QTest::keyRelease(janela.get(), Qt::Key_Z);
    ASSERT_TRUE(esgotar()) << "key Z did not end after its release";
    ASSERT_TRUE(stream.bloco(bloco.data(), 512));
    ASSERT_TRUE(std::all_of(bloco.begin(), bloco.end(), [](float x) { return x == 0.0f; }));
  }

  // One step: a volume step now and then, an attempt with the planned fault, and the checks.
  void passo(std::mt19937& rng, Desfecho d) {
    if (rng() % 4 == 0) QTest::keyClick(janela.get(), config.volume > 0.8 ? Qt::Key_F2 : Qt::Key_F3);

    const int linha = static_cast<int>(rng() % entradas.size());
    const DispositivoSaida& escolhido = entradas[static_cast<std::size_t>(linha)];
    const QString nome = QString::fromStdString(escolhido.nome);
    const std::vector<int> taxas = candidatas(em_uso.taxa, taxa_padrao(escolhido.indice));
    const int n_tentativas = 2 * static_cast<int>(taxas.size());

    Roteiro r;
    r.ativo = true;
    r.alvo = escolhido.indice;
    int falhas = 0;  // attempts that fail before one runs
    switch (d) {
      case Desfecho::abrir_falha_parcial:
        falhas = r.falhas_abrir = 1 + static_cast<int>(rng() % (n_tentativas - 1));
        break;
      case Desfecho::start_falha_parcial:
        falhas = r.falhas_start = 1 + static_cast<int>(rng() % (n_tentativas - 1));
        break;
      case Desfecho::abrir_falha_total:
        r.falhas_abrir = 1000;
        break;
      case Desfecho::start_falha_total:
        r.falhas_start = 1000;
        break;
      case Desfecho::stop_antigo_falha:
        r.falhar_stop = true;
        break;
      case Desfecho::trava_tempo_sucesso:
      case Desfecho::trava_tempo_falha:
      case Desfecho::trava_cancelar:
      case Desfecho::trava_tempo_e_nova:
        r.travar = true;
        break;
      case Desfecho::trava_parada_tempo:
        r.travar_stop = true;
        break;
      default:
        break;
    }
    backend->definir(r);

    const std::size_t caixas0 = caixas.size(), falas0 = falas->size(), mensagens0 = mensagens.size();
    const int relatos0 = total_relatos;
    const int emitidos0 = sucessos_emitidos;
    const std::size_t vistos0 = backend->vistos().size();
    const std::shared_ptr<StreamVisto> antigo = backend->rodando().at(0);
    ASSERT_NO_FATAL_FAILURE(iniciar_tentativa(linha));
    const int token = janela->_token_conexao_dispositivo;
    notas_midi(rng);

    bool sucesso = false;
    int relatos_esperados = 1;
    std::vector<QMessageBox::Icon> icones;
    QString status;
    std::vector<std::string> falado;
    std::optional<DispositivoSaida> novo;  // the second attempt's device
    bool novo_falha = false;               // ... and whether every one of its openings fails
    switch (d) {
      case Desfecho::sucesso:
      case Desfecho::abrir_falha_parcial:
      case Desfecho::start_falha_parcial:
      case Desfecho::stop_antigo_falha:
        sucesso = true;
        break;
      case Desfecho::abrir_falha_total:
      case Desfecho::start_falha_total:
        icones = {QMessageBox::Critical};
        status = QStringLiteral("Falha ao trocar de dispositivo");
        break;
      case Desfecho::trava_tempo_sucesso:
      case Desfecho::trava_tempo_falha:
      case Desfecho::trava_cancelar:
      case Desfecho::trava_tempo_e_nova: {
        bater("trava");
        ASSERT_TRUE(backend->esperar_travada(std::chrono::seconds(10))) << "the opening never started";
        ASSERT_NO_FATAL_FAILURE(alt_d_pendente());
        if (d == Desfecho::trava_cancelar) {
          ASSERT_NO_FATAL_FAILURE(clicar_cancelar());
          icones = {QMessageBox::Information};
          status = QStringLiteral("Cancelado");
          falado = {"Cancelado"};
        } else {
          janela->_timeout_conexao_dispositivo(token, nome);  // the 8000 ms timer's call
          icones = {QMessageBox::Information, QMessageBox::Warning};
          status = QStringLiteral("Falha ao trocar de dispositivo (tempo esgotado)");
          falado = {"Tempo esgotado ao tentar conectar"};
        }
        if (d == Desfecho::trava_tempo_e_nova) {
          // The user tries again at once; the new worker waits for the one that hangs.
          novo = entradas[rng() % entradas.size()];
          ASSERT_NO_FATAL_FAILURE(iniciar_tentativa(linha_de(novo->indice)));
          relatos_esperados = 2;
          status = QStringLiteral("Dispositivo alterado com sucesso: ") + QString::fromStdString(novo->nome);
          falado.push_back("Dispositivo de áudio: " + novo->nome);
        }
        backend->liberar(d == Desfecho::trava_tempo_falha || (d == Desfecho::trava_tempo_e_nova && rng() % 2));
        break;
      }
      case Desfecho::trava_parada_tempo: {
        // The new stream runs and the old one is being stopped when the time-out comes.
        bater("trava_parada");
        ASSERT_TRUE(backend->esperar_travada(std::chrono::seconds(10))) << "the old stream's stop never started";
        ASSERT_NO_FATAL_FAILURE(alt_d_pendente());
        janela->_timeout_conexao_dispositivo(token, nome);
        icones = {QMessageBox::Information, QMessageBox::Warning};
        status = QStringLiteral("Falha ao trocar de dispositivo (tempo esgotado)");
        falado = {"Tempo esgotado ao tentar conectar"};
        backend->liberar(false);
        break;
      }
      case Desfecho::tempo_apos_sucesso:
      case Desfecho::tempo_apos_sucesso_reabrir:
      case Desfecho::tempo_apos_sucesso_sem_volta:
      case Desfecho::tempo_apos_sucesso_e_nova: {
        // The GUI thread is busy while the worker swaps and reports; the timer's call comes first.
        bater("tempo_apos_sucesso");
        ASSERT_TRUE(esperar_sem_eventos([&] { return sucessos_emitidos > emitidos0; })) << "the switch did not report";
        if (d == Desfecho::tempo_apos_sucesso_reabrir || d == Desfecho::tempo_apos_sucesso_sem_volta) {
          // From now on the previous device fails: its kept stream does not start again, and
          // (sem_volta) it cannot be opened either.
          Roteiro volta;
          volta.ativo = true;
          volta.alvo = em_uso.indice;
          volta.falhas_start = d == Desfecho::tempo_apos_sucesso_reabrir ? 1 : 1000;
          volta.falhas_abrir = d == Desfecho::tempo_apos_sucesso_sem_volta ? 1000 : 0;
          backend->definir(volta);
        }
        janela->_timeout_conexao_dispositivo(token, nome);
        icones = {QMessageBox::Warning};
        status = QStringLiteral("Falha ao trocar de dispositivo (tempo esgotado)");
        falado = {"Tempo esgotado ao tentar conectar"};
        if (d == Desfecho::tempo_apos_sucesso_sem_volta) {
          falado.push_back("Não foi possível voltar ao dispositivo anterior. Dispositivo de áudio: " + escolhido.nome);
        }
        if (d == Desfecho::tempo_apos_sucesso_e_nova) {
          // A new attempt at once. A failing one targets another device than the one being
          // returned to, whose reopening must not fail.
          novo_falha = rng() % 2;
          std::vector<DispositivoSaida> alvos;
          for (const auto& e : entradas) {
            if (!novo_falha || e.indice != em_uso.indice) alvos.push_back(e);
          }
          novo = alvos[rng() % alvos.size()];
          Roteiro r2;
          r2.ativo = true;
          r2.alvo = novo->indice;
          r2.falhas_abrir = novo_falha ? 1000 : 0;
          backend->definir(r2);
          ASSERT_NO_FATAL_FAILURE(iniciar_tentativa(linha_de(novo->indice), escolhido.indice));
          relatos_esperados = 2;
          if (novo_falha) {
            icones.push_back(QMessageBox::Critical);
            status = QStringLiteral("Falha ao trocar de dispositivo");
          } else {
            status = QStringLiteral("Dispositivo alterado com sucesso: ") + QString::fromStdString(novo->nome);
            falado.push_back("Dispositivo de áudio: " + novo->nome);
          }
        }
        break;
      }
    }
    if (sucesso) {
      status = QStringLiteral("Dispositivo alterado com sucesso: ") + nome;
      falado = {"Dispositivo de áudio: " + escolhido.nome};
    }

    ASSERT_TRUE(esperar([&] { return total_relatos >= relatos0 + relatos_esperados; }, "relato"))
        << "a worker did not report";
    soltar_midi();
    // The engine turns a swapped switch that was abandoned back by starting the previous stream,
    // kept stopped, again (unless a new switch came first and made that undo moot); when that
    // stream cannot start, it opens the previous device anew, one stream more; when that fails
    // too, the switch stays and the window names its device.
    const bool reinicia = d == Desfecho::tempo_apos_sucesso || d == Desfecho::trava_parada_tempo ||
                          (d == Desfecho::tempo_apos_sucesso_e_nova && novo_falha);
    const bool mantida = d == Desfecho::tempo_apos_sucesso_sem_volta;
    const std::size_t vistos_esperados = d == Desfecho::tempo_apos_sucesso_reabrir ? vistos0 + 2
                                         : reinicia || mantida                     ? vistos0 + 1
                                                                                   : 0;
    const std::optional<int> destino = novo && !novo_falha  ? novo->indice
                                       : sucesso || mantida ? escolhido.indice
                                                            : em_uso.indice;
    ASSERT_TRUE(esperar(
        [&] {
          return backend->vistos().size() >= vistos_esperados && backend->rodando().size() == 1 &&
                 backend->vivos() == 1 && backend->ocupados() == 0 && player->obter_dispositivo_saida() == destino &&
                 // The label may already name the device (a switch to the one in use): the
                 // window has been told once it has spoken too.
                 (!mantida || (janela->rotulo_dispositivo->text() == QStringLiteral("Dispositivo: ") + nome &&
                               falas->size() >= falas0 + falado.size()));
        },
        "assentar"))
        << "the streams did not settle: " << backend->rodando().size() << " running, " << backend->vivos()
        << " held, engine on " << player->obter_dispositivo_saida().value_or(-1);

    if (d == Desfecho::stop_antigo_falha) {
      // The fault did happen: the old stream's stop failed, and the engine keeps it unclosed.
      EXPECT_TRUE(antigo->parada_falhou() && !antigo->destruido && !antigo->fechado);
    }
    if (reinicia) {
      EXPECT_EQ(backend->rodando().at(0), antigo) << "the previous stream itself plays again";
    }
    if (sucesso || mantida || (novo && !novo_falha)) {
      const DispositivoSaida& e = novo ? *novo : escolhido;
      em_uso.indice = e.indice;
      em_uso.rotulo = QString::fromStdString(e.nome);
      em_uso.nome_salvo = e.nome;
      if (!novo) em_uso.taxa = taxas[static_cast<std::size_t>(falhas) % taxas.size()];
    }

    // What the user was told: the boxes, the last status text and the speech of this attempt.
    std::vector<QMessageBox::Icon> vistos_icones;
    for (std::size_t i = caixas0; i < caixas.size(); ++i) vistos_icones.push_back(caixas[i].icone);
    EXPECT_EQ(vistos_icones, icones);
    if (!icones.empty() && icones.back() == QMessageBox::Critical) {
      const QString& texto = caixas.back().texto;
      EXPECT_TRUE(texto.startsWith(QStringLiteral("Não foi possível usar esse dispositivo de áudio:\n\n")) &&
                  texto.contains(QStringLiteral("Últimas tentativas: ")) &&
                  texto.endsWith(QStringLiteral("\n\nO dispositivo anterior continua em uso.")))
          << texto.toStdString();
    }
    ASSERT_GT(mensagens.size(), mensagens0);
    EXPECT_EQ(mensagens.back(), status);
    if (d != Desfecho::trava_cancelar) {
      EXPECT_EQ(std::count(mensagens.begin() + static_cast<std::ptrdiff_t>(mensagens0), mensagens.end(),
                           QStringLiteral("Cancelado")),
                0);
    }
    std::vector<std::string> falas_passo;
    for (std::size_t i = falas0; i < falas->size(); ++i) falas_passo.push_back((*falas)[i].texto);
    EXPECT_EQ(falas_passo, falado);

    ASSERT_NO_FATAL_FAILURE(verificar_acordo());
    ASSERT_NO_FATAL_FAILURE(verificar_vozes());
  }

  QTemporaryDir pasta;
  std::shared_ptr<AudioBackendFalso> falso;
  std::shared_ptr<BackendComFalhas> backend;
  Configuracao config;
  std::unique_ptr<PianoPlayer> player;
  std::shared_ptr<SpeechOutputGravador::Lista> falas;
  std::unique_ptr<PianoApp> janela;
  std::vector<DispositivoSaida> entradas;
  std::unique_ptr<QObject> vigias = std::make_unique<QObject>();
  std::unique_ptr<ThreadAudio> audio;

  struct Caixa {
    QMessageBox::Icon icone;
    QString texto;
  };
  std::vector<Caixa> caixas;
  std::vector<QString> mensagens;
  std::map<int, int> relatos;
  int total_relatos = 0;
  std::atomic<int> sucessos_emitidos{0};
  int linha_planejada = 0, preselecionada = -1, tentativas = 0;

  unsigned semente = SEMENTE_PADRAO;
  std::thread cao_de_guarda;
  std::atomic<bool> fim_guarda{false};
  std::atomic<long long> batida{0};
  std::atomic<int> passo_atual{-1};
  std::atomic<const char*> fase{"inicio"};
};

TEST_F(TrocasAleatorias, QuinhentasTrocasComFalhasAleatorias) {
  if (qEnvironmentVariableIsSet("QUORVI_SEMENTE")) semente = qEnvironmentVariable("QUORVI_SEMENTE").toUInt();
  std::printf("semente %u (QUORVI_SEMENTE=%u repete esta execução)\n", semente, semente);
  std::fflush(stdout);
  RecordProperty("semente", std::to_string(semente));
  std::mt19937 rng(semente);

  ASSERT_NO_FATAL_FAILURE(verificar_acordo());
  std::map<std::string, int> contagem;
  for (int i = 0; i < PASSOS; ++i) {
    passo_atual = i;
    const auto d = static_cast<Desfecho>(rng() % NUM_DESFECHOS);
    contagem[nome_desfecho(d)]++;
    ASSERT_NO_FATAL_FAILURE(passo(rng, d)) << "step " << i << " (" << nome_desfecho(d) << "), seed " << semente;
    if (HasFailure()) FAIL() << "step " << i << " (" << nome_desfecho(d) << "), seed " << semente;
  }

  // Every worker reported exactly once.
  ASSERT_EQ(static_cast<int>(relatos.size()), tentativas);
  for (const auto& [token, n] : relatos) EXPECT_EQ(n, 1) << "token " << token;
  EXPECT_FALSE(audio->viu_valor_invalido());
  EXPECT_GT(audio->blocos(), 0);

  // Closing the window stops the one stream.
  backend->definir({});
  audio->pausar();
  janela->close();
  EXPECT_TRUE(backend->rodando().empty());
  audio->retomar();

  std::printf("%d trocas (%d tentativas), %zu streams abertos, %lld blocos na thread de áudio\n", PASSOS, tentativas,
              backend->vistos().size(), audio->blocos());
  for (const auto& [nome, n] : contagem) std::printf("  %-20s %d\n", nome.c_str(), n);
}

}  // namespace
}  // namespace quorvi::teste

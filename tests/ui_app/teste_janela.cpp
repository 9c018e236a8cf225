// The main window's construction, focus rules, 24-note window, sustain sources and volume.
#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <filesystem>

#include "janela_teste.h"
#include "ui/piano_keyboard_widget.h"
#include "update/verificador_atualizacao.h"

namespace quorvi::teste {
namespace {

using Janela = JanelaTeste;

// A pedal that is already down at start-up comes from the settings, so it is neither spoken nor
// written back. _sustain_anunciado stays false because it follows what was spoken, not whether the
// pedal is down.
TEST_F(Janela, SustainSalvoLigaOPedalSemFalarNemSalvar) {
  OpcoesJanela o;
  o.config.sustain_fixo = true;
  criar(o);
  EXPECT_TRUE(janela->checkbox_sustain->isChecked());
  EXPECT_FALSE(janela->_sustain_anunciado);
  // The pedal holds a released note.
  pressionar(Qt::Key_Z);
  soltar(Qt::Key_Z);
  EXPECT_EQ(soando(), (std::set<std::string>{"1c"}));
  EXPECT_TRUE(falas->empty());
  EXPECT_FALSE(config_salva());
}

// The label rounds an exact half to the even number: 0.125 gives 12.5 and shows 12%, 0.375 gives
// 37.5 and shows 38%. Both fractions are exact in binary, so these are true ties.
TEST_F(Janela, RotuloDeVolumeArredondaAMetadeParaOPar) {
  const std::vector<std::pair<double, QString>> casos = {
      {0.125, "Volume: 12%"}, {0.375, "Volume: 38%"}, {1.0, "Volume: 100%"}, {0.0, "Volume: 0%"}, {0.5, "Volume: 50%"}};
  for (const auto& [volume, texto] : casos) {
    OpcoesJanela o;
    o.config.volume = volume;
    criar(o);
    EXPECT_EQ(janela->rotulo_volume->text(), texto) << volume;
    // The window holds a raw pointer to the player, so it has to be destroyed first. Both go
    // before the next pass calls criar again.
    janela.reset();
    player.reset();
  }
}

TEST_F(Janela, EstadoInicial) {
  criar();
  EXPECT_EQ(janela->windowTitle(), "Quorvi Piano");
  EXPECT_EQ(janela->rotulo_oitava->text(), "Exibindo: C1 até B2");
  EXPECT_EQ(janela->rotulo_dispositivo->text(), "Dispositivo: Padrão do sistema");
  // Seven octaves of 12 notes, in pitch order, so a window's first index plus a key's place in the
  // row gives the note: U is the 24th key, index 23, which is 2b.
  EXPECT_EQ(janela->notas.size(), 84);
  EXPECT_EQ(janela->notas.first(), "1c");
  EXPECT_EQ(janela->notas[1], "1c#");
  EXPECT_EQ(janela->notas.last(), "7b");
  EXPECT_EQ(janela->teclas_map.value(Qt::Key_Z), "1c");
  EXPECT_EQ(janela->teclas_map.value(Qt::Key_U), "2b");
  EXPECT_EQ(janela->rotulos_por_nota.value("1c#"), "S");
  EXPECT_EQ(janela->teclado->notas().size(), 24);
  EXPECT_TRUE(falas->empty());
  EXPECT_FALSE(config_salva());
}

TEST_F(Janela, SemRegistroLeOArquivoDeConfiguracao) {
  Configuracao gravada;
  gravada.sustain_fixo = true;
  // The file has to be written before criar, because the window reads it while it is being built.
  salvar_config_em(gravada, arquivo_config());
  OpcoesJanela o;
  o.passar_config = false;
  criar(o);
  EXPECT_TRUE(janela->checkbox_sustain->isChecked());
  EXPECT_TRUE(janela->_config->sustain_fixo);
}

TEST_F(Janela, DispositivoSalvoNomeadoNoRotulo) {
  OpcoesJanela o;
  o.dispositivo = 1;
  criar(o);
  EXPECT_EQ(janela->rotulo_dispositivo->text(), "Dispositivo: Fones USB");
}

// Letter keys, arrows and function keys are handled by the window itself. A child that took focus
// on a click would receive the next key press instead, so every child must refuse focus.
TEST_F(Janela, NenhumControleAceitaFoco) {
  criar();
  EXPECT_EQ(janela->focusPolicy(), Qt::StrongFocus);
  for (QWidget* w : janela->findChildren<QWidget*>()) {
    EXPECT_EQ(w->focusPolicy(), Qt::NoFocus) << w->metaObject()->className() << " " << w->objectName().toStdString();
  }
  janela->show();
  // focusWidget reports nothing useful until the window is active, so the clicks below wait for
  // that.
  QApplication::setActiveWindow(janela.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(janela.get()));
  for (QWidget* w :
       std::initializer_list<QWidget*>{janela->botao_proxima, janela->botao_anterior, janela->checkbox_sustain}) {
    QTest::mouseClick(w, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), janela.get());
  }
  // The buttons did their job: up one window and back.
  EXPECT_EQ(janela->faixa_inicial, 0);
  EXPECT_TRUE(janela->checkbox_sustain->isChecked());
}

// Each press moves the window by 24 notes. 84 notes make three full windows and a rest of 12, so
// the last one starts at 72 and has half the keys.
TEST_F(Janela, FaixasAoSubirEDescer) {
  criar();
  struct Caso {
    int inicio;
    QString rotulo;
    std::string fala;
    int teclas;
  };
  const std::vector<Caso> subidas = {
      {24, "Exibindo: C3 até B4", "Exibindo de C3 até B4", 24},
      {48, "Exibindo: C5 até B6", "Exibindo de C5 até B6", 24},
      {72, "Exibindo: C7 até B7", "Exibindo de C7 até B7", 12},
  };
  for (const Caso& c : subidas) {
    // Cleared on each pass so that the comparison below sees just the speech of this step.
    falas->clear();
    pressionar(Qt::Key_Up);
    soltar(Qt::Key_Up);
    EXPECT_EQ(janela->faixa_inicial, c.inicio);
    EXPECT_EQ(janela->rotulo_oitava->text(), c.rotulo);
    EXPECT_EQ(textos_falados(), std::vector<std::string>{c.fala});
    EXPECT_EQ(janela->teclas_map.size(), c.teclas);
    EXPECT_EQ(janela->teclado->notas().size(), c.teclas);
  }
  // Q is the 13th key and has no note in a window of 12. M is the 12th, index 72 + 11 = 83, the
  // last note.
  EXPECT_FALSE(janela->teclas_map.contains(Qt::Key_Q));
  EXPECT_EQ(janela->teclas_map.value(Qt::Key_M), "7b");

  // At the top, Up changes and says nothing; F4 repeats the range.
  falas->clear();
  pressionar(Qt::Key_Up);
  EXPECT_EQ(janela->faixa_inicial, 72);
  EXPECT_TRUE(falas->empty());
  pressionar(Qt::Key_F4);
  EXPECT_EQ(textos_falados(), std::vector<std::string>{"Exibindo de C7 até B7"});

  // Three steps down, 72 to 48 to 24 to 0, reach the bottom exactly; the extra Down further on
  // must neither move the window nor speak.
  for (int i = 0; i < 3; ++i) pressionar(Qt::Key_Down);
  EXPECT_EQ(janela->faixa_inicial, 0);
  EXPECT_EQ(janela->rotulo_oitava->text(), "Exibindo: C1 até B2");
  falas->clear();
  pressionar(Qt::Key_Down);
  EXPECT_EQ(janela->faixa_inicial, 0);
  EXPECT_TRUE(falas->empty());
}

TEST_F(Janela, NomeDeExibicao) {
  EXPECT_EQ(PianoApp::_formatar_nome("4c#"), "C#4");
  EXPECT_EQ(PianoApp::_formatar_nome("1c"), "C1");
  EXPECT_EQ(PianoApp::_formatar_nome("7a#"), "A#7");
}

// The value is multiplied by 100 and then rounded, with halves going to even: 0.005 gives 0.5 and
// becomes 0, 0.015 gives 1.5 and becomes 2. A volume just under full, 0.999, already reads as 100.
TEST_F(Janela, PercentualArredondaAMetadeParaOPar) {
  const std::vector<std::pair<double, int>> casos = {{0.125, 12}, {0.375, 38},  {0.135, 14}, {0.005, 0},
                                                     {0.015, 2},  {0.999, 100}, {0.994, 99}};
  for (const auto& [v, n] : casos) EXPECT_EQ(PianoApp::_percentual_volume(v), n) << v;
}

// The default volume is already full, so F3 has nothing to change: it speaks the limit and leaves
// the settings file unwritten.
TEST_F(Janela, VolumeNosLimitesSoFalaALimite) {
  criar();
  pressionar(Qt::Key_F3);
  EXPECT_EQ(textos_falados(), std::vector<std::string>{"Volume já está no máximo (100%)"});
  EXPECT_EQ(janela->rotulo_volume->text(), "Volume: 100%");
  EXPECT_FALSE(config_salva());
}

// A plain F2 step is 0.05, so 0.03 would fall to -0.02 and is held at 0. That press still counts
// as a change: it is spoken as a normal volume and saved.
TEST_F(Janela, VolumeDesceAteZeroEParaNoMinimo) {
  OpcoesJanela o;
  o.config.volume = 0.03;
  criar(o);
  pressionar(Qt::Key_F2);
  EXPECT_EQ(player->obter_volume(), 0.0);
  EXPECT_EQ(janela->rotulo_volume->text(), "Volume: 0%");
  EXPECT_EQ(textos_falados(), std::vector<std::string>{"Volume 0 por cento"});
  EXPECT_EQ(carregar_config_de(arquivo_config()).volume, 0.0);
  // The first press saved the file. Removing it lets the last check show that a press at the limit
  // does not save again.
  std::filesystem::remove(arquivo_config());
  pressionar(Qt::Key_F2);
  EXPECT_EQ(textos_falados().back(), "Volume já está no mínimo (0%)");
  EXPECT_FALSE(config_salva());
}

// Shift makes the step one point instead of five: 50 to 51, then 46. Alt+V repeats the current
// value without changing it, hence the second 46 in the speech list.
TEST_F(Janela, PassosDeVolumeSalvamEAltVAnuncia) {
  OpcoesJanela o;
  o.config.volume = 0.5;
  criar(o);
  pressionar(Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(janela->rotulo_volume->text(), "Volume: 51%");
  pressionar(Qt::Key_F2);
  EXPECT_EQ(janela->rotulo_volume->text(), "Volume: 46%");
  // Adding 0.01 and taking away 0.05 leaves binary rounding error, so the saved value is compared
  // with a tolerance.
  EXPECT_NEAR(carregar_config_de(arquivo_config()).volume, 0.46, 1e-9);
  EXPECT_EQ(config.volume, player->obter_volume());
  pressionar(Qt::Key_V, Qt::AltModifier);
  EXPECT_EQ(textos_falados(),
            (std::vector<std::string>{"Volume 51 por cento", "Volume 46 por cento", "Volume 46 por cento"}));
}

TEST_F(Janela, CaixaDeSustainMudaOPedalEmSilencioESalva) {
  criar();
  janela->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(janela.get()));
  QTest::mouseClick(janela->checkbox_sustain, Qt::LeftButton);
  ASSERT_TRUE(janela->checkbox_sustain->isChecked());
  EXPECT_TRUE(carregar_config_de(arquivo_config()).sustain_fixo);
  pressionar(Qt::Key_Z);
  soltar(Qt::Key_Z);
  EXPECT_EQ(soando(), (std::set<std::string>{"1c"}));
  QTest::mouseClick(janela->checkbox_sustain, Qt::LeftButton);
  EXPECT_FALSE(carregar_config_de(arquivo_config()).sustain_fixo);
  EXPECT_TRUE(soando().empty());  // the held note was let go with the pedal
  EXPECT_TRUE(falas->empty());
}

// The pedal is down if any source holds it, and Space speaks only when that result differs from
// the last one spoken. The box's pedal was never announced, so the first Space speaks; the second
// clears the latch, but the result is still down and nothing is said.
TEST_F(Janela, ComSustainFixoOEspacoComparaComOUltimoFalado) {
  OpcoesJanela o;
  o.config.sustain_fixo = true;
  criar(o);
  pressionar(Qt::Key_Space);
  EXPECT_EQ(textos_falados(), std::vector<std::string>{"Pedal ativado"});
  pressionar(Qt::Key_Space);  // latch off, the box still holds the pedal
  EXPECT_EQ(textos_falados().size(), 1u);
  EXPECT_FALSE(janela->pedal_alternado);
}

// The MIDI pedal sustains and releases notes like the other sources but leaves _sustain_anunciado
// alone, so a later spoken change is still compared with what the user last heard.
TEST_F(Janela, PedalMidiNaoFalaNemMudaOUltimoFalado) {
  criar();
  janela->_midi_pedal_mudou(true);
  pressionar(Qt::Key_Z);
  soltar(Qt::Key_Z);
  EXPECT_EQ(soando(), (std::set<std::string>{"1c"}));
  janela->_midi_pedal_mudou(false);
  EXPECT_TRUE(soando().empty());
  EXPECT_TRUE(falas->empty());
  EXPECT_FALSE(janela->_sustain_anunciado);
  EXPECT_FALSE(config_salva());
}

TEST_F(Janela, NotaMidiForaDaFaixaSoaSemAcender) {
  criar();
  janela->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(janela.get()));
  ASSERT_FALSE(janela->teclado->notas().contains("6c"));
  // Reference picture with no key lit, taken before any note is played.
  const QImage apagado = janela->teclado->grab().toImage();
  janela->_midi_nota_pressionada("6c", 1.0);
  EXPECT_EQ(soando(), (std::set<std::string>{"6c"}));
  // Not shown, so no key of the drawn keyboard lights for it.
  EXPECT_TRUE(janela->teclado->grab().toImage() == apagado) << "a key is lit for 6c";
  janela->_midi_nota_pressionada("1d", 1.0);
  EXPECT_TRUE(janela->teclado->esta_pressionada("1d"));
  // Proves that the picture comparison can see a lit key; without it the equality check for 6c
  // could pass for the wrong reason.
  EXPECT_FALSE(janela->teclado->grab().toImage() == apagado) << "a lit key does not show";
  janela->_midi_nota_solta("6c");
  janela->_midi_nota_solta("1d");
  EXPECT_FALSE(janela->teclado->esta_pressionada("1d"));
  EXPECT_TRUE(soando().empty());
}

TEST_F(Janela, PortaMidiNoTitulo) {
  criar();
  janela->_midi_conectado("Teclado USB:0");
  EXPECT_EQ(janela->windowTitle(), "Quorvi Piano — MIDI: Teclado USB:0");
}

TEST_F(Janela, FecharParaEFechaOStream) {
  criar();
  // Taken before closing, so that the stream's flags can still be read afterwards.
  auto stream = backend->stream_rodando();
  ASSERT_TRUE(stream);
  janela->show();
  EXPECT_TRUE(janela->close());
  EXPECT_TRUE(stream->parado);
  EXPECT_TRUE(stream->fechado);
}

TEST_F(Janela, FecharComStreamQueFalhaAindaFecha) {
  criar();
  RegraFalha regra;
  regra.operacao = Operacao::stop;
  regra.mensagem = "Falha ao parar";
  // The rule is added after criar, so it affects the stop made while closing. The error must not
  // keep the window open.
  backend->regras.push_back(regra);
  janela->show();
  EXPECT_TRUE(janela->close());
  EXPECT_FALSE(janela->isVisible());
}

// The player's state is set by hand instead of loading a song: a sounding note, the same note
// recorded as its current one, and a running timer.
TEST_F(Janela, FecharSoltaANotaDoMaestroEParaSeuTimer) {
  criar();
  janela->tocar_nota("1c");
  janela->_robo_ativo = true;
  janela->_robo_nota_atual = QStringLiteral("1c");
  // A minute is far longer than the test, so a stopped timer can only be the work of close.
  janela->_robo_timer->start(60000);
  janela->show();
  EXPECT_TRUE(janela->close());
  EXPECT_FALSE(janela->_robo_timer->isActive());
  EXPECT_FALSE(janela->_robo_nota_atual.has_value());
  EXPECT_FALSE(janela->teclado->esta_pressionada("1c"));
}

TEST_F(Janela, BotaoSobreAbreODialogo) {
  criar();
  janela->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(janela.get()));
  QString titulo;
  // Registered before the click, because the dialog stays open until this handler rejects it.
  ao_abrir<QDialog>([&](QDialog* d) {
    titulo = d->windowTitle();
    d->reject();
  });
  QTest::mouseClick(janela->botao_sobre, Qt::LeftButton);
  EXPECT_EQ(titulo, "Sobre o Quorvi Piano");
}

TEST_F(Janela, AtualizacaoEncontradaAbreODialogoEUmManifestoRuimNaoPassaDaJanela) {
  criar();
  QStringList titulos;
  // Two handlers for one expected dialog: if the bad manifest opened one as well, it would be
  // closed and its title recorded, and the final comparison would fail on two titles.
  for (int i = 0; i < 2; ++i) {
    ao_abrir<QDialog>([&](QDialog* d) {
      titulos << d->windowTitle();
      d->reject();
    });
  }
  // A "message" that is not text makes the dialog refuse the manifest: nothing is shown, and the
  // error stops in the window.
  emit janela->_verificador_atualizacao->atualizacao_encontrada(nlohmann::json{{"version_code", 9}, {"message", 12}});
  emit janela->_verificador_atualizacao->atualizacao_encontrada(
      nlohmann::json{{"version_code", 9}, {"version_name", "2.0"}, {"message", "Novidades"}});
  EXPECT_EQ(titulos, QStringList{"Atualização disponível"});
}

}  // namespace
}  // namespace quorvi::teste

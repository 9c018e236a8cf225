// Key bindings with real key events: modifiers, auto-repeat and the note each key started.
#include <gmock/gmock.h>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "janela_teste.h"
#include "ui/piano_keyboard_widget.h"

namespace quorvi::teste {
namespace {

using Teclas = JanelaTeste;

// The title is checked as soon as keyPress returns, so the dialog has to open and close inside
// that press. That is why the handler is armed first, and why it ends the dialog itself with
// Escape. Plain Alt, Ctrl+Alt and Shift+Alt must give the same result.
TEST_F(Teclas, AltDComOutrosModificadoresAbreODialogo) {
  criar();
  for (const Qt::KeyboardModifiers mods :
       {Qt::KeyboardModifiers(Qt::AltModifier), Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier),
        Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::AltModifier)}) {
    QString titulo;
    ao_abrir<QDialog>([&](QDialog* d) {
      titulo = d->windowTitle();
      QTest::keyClick(d, Qt::Key_Escape);
    });
    QTest::keyPress(janela.get(), Qt::Key_D, mods);
    EXPECT_EQ(titulo, "Escolher dispositivo de saída de áudio");
    QTest::keyRelease(janela.get(), Qt::Key_D, mods);
  }
  EXPECT_TRUE(soando().empty());  // D never played its note
  EXPECT_EQ(janela->_token_conexao_dispositivo, 0);
}

// The first press opens the dialog and the handler rejects it at once, so the three repeats reach
// a window with no dialog in front. A repeat treated as a new press would raise abertos above 1 or
// start the note of D.
TEST_F(Teclas, AltDSeguradoAbreUmDialogoSo) {
  criar();
  int abertos = 0;
  ao_abrir<QDialog>([&](QDialog* d) {
    ++abertos;
    d->reject();
  });
  QTest::keyPress(janela.get(), Qt::Key_D, Qt::AltModifier);
  for (int i = 0; i < 3; ++i) pressionar(Qt::Key_D, Qt::AltModifier, true);
  // Gives a dialog opened from a queued event time to appear before the count is read.
  QTest::qWait(50);
  EXPECT_EQ(abertos, 1);
  EXPECT_TRUE(soando().empty());
}

// Alt+Z is bound to no command, so Alt does not stop the key from playing. Three views must agree:
// the note stored for the key, the lit key on the drawn keyboard, and the notes that sound. The
// release clears all three.
TEST_F(Teclas, AltZTocaANotaDeZ) {
  criar();
  QTest::keyPress(janela.get(), Qt::Key_Z, Qt::AltModifier);
  EXPECT_EQ(janela->notas_ativas_por_tecla.value(Qt::Key_Z), "1c");
  EXPECT_TRUE(janela->teclado->esta_pressionada("1c"));
  EXPECT_EQ(soando(), (std::set<std::string>{"1c"}));
  QTest::keyRelease(janela.get(), Qt::Key_Z, Qt::AltModifier);
  EXPECT_FALSE(janela->teclado->esta_pressionada("1c"));
  EXPECT_TRUE(janela->notas_ativas_por_tecla.isEmpty());
  EXPECT_TRUE(soando().empty());
}

// The third argument of pressionar and soltar marks the event as auto-repeat. A held key can send
// release and press pairs, so a repeat release must not end the note; the plain release does.
TEST_F(Teclas, RepeticaoDeNotaNaoReiniciaNemSolta) {
  criar();
  pressionar(Qt::Key_X);
  pressionar(Qt::Key_X, Qt::NoModifier, true);
  soltar(Qt::Key_X, Qt::NoModifier, true);  // auto-repeat release: still held
  EXPECT_EQ(soando(), (std::set<std::string>{"1d"}));
  soltar(Qt::Key_X);
  EXPECT_TRUE(soando().empty());
}

TEST_F(Teclas, F2SeguradoRepeteOPasso) {
  criar();
  pressionar(Qt::Key_F2);
  pressionar(Qt::Key_F2, Qt::NoModifier, true);
  // Shift is read on every event, not just at the first press: the plain repeat goes from 95 to
  // 90, and this one moves a single point, from 90 to 89.
  pressionar(Qt::Key_F2, Qt::ShiftModifier, true);
  EXPECT_NEAR(player->obter_volume(), 0.89, 1e-9);
  EXPECT_EQ(textos_falados(),
            (std::vector<std::string>{"Volume 95 por cento", "Volume 90 por cento", "Volume 89 por cento"}));
  // Read back from the file while F2 is still down, so the volume is saved without waiting for the
  // release.
  EXPECT_NEAR(carregar_config_de(arquivo_config()).volume, 0.89, 1e-9);
}

// Unlike F2, which steps on every repeat, F4 acts on the first press and ignores the two repeats.
TEST_F(Teclas, F4SeguradoFalaUmaVez) {
  criar();
  pressionar(Qt::Key_F4);
  pressionar(Qt::Key_F4, Qt::NoModifier, true);
  pressionar(Qt::Key_F4, Qt::NoModifier, true);
  EXPECT_EQ(textos_falados(), std::vector<std::string>{"Exibindo de C1 até B2"});
}

TEST_F(Teclas, EspacoSeguradoAlternaUmaVez) {
  criar();
  pressionar(Qt::Key_Space);
  // If repeats toggled too, one press and three repeats would make four toggles and leave the
  // pedal off.
  for (int i = 0; i < 3; ++i) pressionar(Qt::Key_Space, Qt::NoModifier, true);
  soltar(Qt::Key_Space);
  EXPECT_TRUE(janela->pedal_alternado);
  EXPECT_EQ(textos_falados(), std::vector<std::string>{"Pedal ativado"});
  // Space, Z, release Z: the note keeps sounding until Space again.
  pressionar(Qt::Key_Z);
  soltar(Qt::Key_Z);
  EXPECT_EQ(soando(), (std::set<std::string>{"1c"}));
  pressionar(Qt::Key_Space);
  EXPECT_FALSE(janela->pedal_alternado);
  EXPECT_EQ(textos_falados(), (std::vector<std::string>{"Pedal ativado", "Pedal desativado"}));
  EXPECT_TRUE(soando().empty());
}

// The window starts at 48 after two Up presses and at 72 after three, so one press moves it two
// octaves. At 72, Z plays 7c and Q, an octave higher, has no note. Pressing and releasing Q must
// then leave no entry behind and say nothing.
TEST_F(Teclas, QNaFaixaDoTopoNaoToca) {
  criar();
  for (int i = 0; i < 3; ++i) pressionar(Qt::Key_Up);
  ASSERT_EQ(janela->faixa_inicial, 72);
  // Drops whatever the Up presses said, so the empty check at the end covers Q and Z alone.
  falas->clear();
  pressionar(Qt::Key_Q);
  EXPECT_TRUE(janela->notas_ativas_por_tecla.isEmpty());
  EXPECT_TRUE(soando().empty());
  soltar(Qt::Key_Q);
  pressionar(Qt::Key_Z);
  EXPECT_EQ(soando(), (std::set<std::string>{"7c"}));
  EXPECT_TRUE(falas->empty());
}

// A release ends the note its key started, looked up in notas_ativas_por_tecla, and not the note
// the key would play now. Q starts 6c and Z starts 5c; after the window moves up, Q has no note
// and Z means 7c, yet the releases must end 6c and 5c. Working the note out again at release would
// leave both sounding.
TEST_F(Teclas, TeclaSeguradaAtravesDaMudancaDeFaixaSoltaSuaNota) {
  criar();
  pressionar(Qt::Key_Up);
  pressionar(Qt::Key_Up);
  ASSERT_EQ(janela->faixa_inicial, 48);
  pressionar(Qt::Key_Q);
  pressionar(Qt::Key_Z);
  EXPECT_EQ(soando(), (std::set<std::string>{"5c", "6c"}));
  pressionar(Qt::Key_Up);  // the top window: Q plays nothing there, Z plays 7c
  EXPECT_EQ(soando(), (std::set<std::string>{"5c", "6c"}));
  soltar(Qt::Key_Q);
  EXPECT_EQ(soando(), (std::set<std::string>{"5c"}));
  soltar(Qt::Key_Z);
  EXPECT_TRUE(soando().empty());
  EXPECT_TRUE(janela->notas_ativas_por_tecla.isEmpty());
}

TEST_F(Teclas, CtrlEMetaSeguramOPedal) {
  criar();
  // The release reads the live modifier state; with nothing else down it lifts the pedal. QTest
  // keeps that state as the platform would, so after the release nothing is held.
  for (const Qt::Key tecla : {Qt::Key_Control, Qt::Key_Meta}) {
    SCOPED_TRACE(tecla == Qt::Key_Control ? "Ctrl" : "Meta");
    // Without this the second pass would still hold the two texts of the first.
    falas->clear();
    QTest::keyPress(janela.get(), tecla);
    EXPECT_TRUE(janela->_ctrl_segurado);
    pressionar(Qt::Key_Z);
    soltar(Qt::Key_Z);
    EXPECT_EQ(soando(), (std::set<std::string>{"1c"}));
    QTest::keyRelease(janela.get(), tecla);
    ASSERT_FALSE(QGuiApplication::queryKeyboardModifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        << "the platform still reports Ctrl or Meta held";
    EXPECT_FALSE(janela->_ctrl_segurado);
    EXPECT_TRUE(soando().empty());
    EXPECT_EQ(textos_falados(), (std::vector<std::string>{"Pedal ativado", "Pedal desativado"}));
  }
}

TEST_F(Teclas, DoisCtrlsSoLevantamOPedalNoSegundo) {
  criar();
  // QTest keeps the application's modifier state, which queryKeyboardModifiers reports here.
  QTest::keyPress(janela.get(), Qt::Key_Control);
  // The second Ctrl arrives while the pedal is already down, so it must not be announced again.
  QTest::keyPress(janela.get(), Qt::Key_Control, Qt::ControlModifier);
  // The next step relies on the live state showing Ctrl as held; where the platform does not
  // report it, the release below would rightly lift the pedal and the test would prove nothing.
  if (!PianoApp::_algum_ctrl_ou_meta_segurado()) {
    GTEST_SKIP() << "this platform plugin does not report the modifiers held";
  }
  EXPECT_EQ(textos_falados(), std::vector<std::string>{"Pedal ativado"});
  // One Ctrl comes up while the other is still down.
  QKeyEvent um(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier);
  QApplication::sendEvent(janela.get(), &um);
  EXPECT_TRUE(janela->_ctrl_segurado);
  EXPECT_EQ(textos_falados().size(), 1u);
  QTest::keyRelease(janela.get(), Qt::Key_Control);
  EXPECT_FALSE(janela->_ctrl_segurado);
  EXPECT_EQ(textos_falados(), (std::vector<std::string>{"Pedal ativado", "Pedal desativado"}));
}

// Once the focus is gone, the release of Ctrl may go to another window, so the pedal is lifted on
// FocusOut. The note of X is treated differently: it keeps sounding and stays in the map, so that
// its own release can still end it.
TEST_F(Teclas, PerdaDeFocoComCtrlLevantaOPedalENotaContinua) {
  criar();
  pressionar(Qt::Key_Control);
  pressionar(Qt::Key_X);
  QFocusEvent saida(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QApplication::sendEvent(janela.get(), &saida);
  EXPECT_FALSE(janela->_ctrl_segurado);
  EXPECT_EQ(textos_falados(), (std::vector<std::string>{"Pedal ativado", "Pedal desativado"}));
  EXPECT_EQ(soando(), (std::set<std::string>{"1d"}));
  EXPECT_EQ(janela->notas_ativas_por_tecla.value(Qt::Key_X), "1d");
  soltar(Qt::Key_X);
  EXPECT_TRUE(soando().empty());
}

// S is also a note key, yet Alt+S must not fall through to its note as Alt+Z does, even when there
// is nothing for it to act on.
TEST_F(Teclas, AltSComOMaestroParadoNaoFazNada) {
  criar();
  pressionar(Qt::Key_S, Qt::AltModifier);
  EXPECT_TRUE(janela->notas_ativas_por_tecla.isEmpty());
  EXPECT_TRUE(soando().empty());
  EXPECT_TRUE(falas->empty());
  EXPECT_TRUE(status().isEmpty());
}

TEST_F(Teclas, F1AbreOSobreEShiftF1OManual) {
  criar();
  QString titulo;
  ao_abrir<QDialog>([&](QDialog* d) {
    titulo = d->windowTitle();
    d->reject();
  });
  pressionar(Qt::Key_F1, Qt::ControlModifier);
  EXPECT_EQ(titulo, "Sobre o Quorvi Piano");

  // The window's base folder has no docs/ folder.
  pressionar(Qt::Key_F1, Qt::ShiftModifier);
  EXPECT_EQ(status(), "Manual não encontrado em docs/");
  // The exact list also shows that opening the about dialog said nothing.
  EXPECT_EQ(textos_falados(), std::vector<std::string>{"Manual não encontrado"});
}

// Catches the files handed to the desktop.
class ArquivosAbertos : public QObject {
  Q_OBJECT
 public:
  // Qt calls the handler by its name, so abrir has to be a slot. The registration is global to the
  // program, hence the destructor that takes it back before the object goes away.
  ArquivosAbertos() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "abrir"); }
  ~ArquivosAbertos() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
  std::vector<std::string> caminhos;

 public slots:
  void abrir(const QUrl& url) { caminhos.push_back(url.toLocalFile().toStdString()); }
};

// The docs folder is created after the window, so the manual must be looked up when it is asked
// for and not at startup.
TEST_F(Teclas, ShiftF1EOSobreAbremOManualDaPastaBaseDaJanela) {
  criar();
  ASSERT_TRUE(QDir().mkpath(pasta.filePath(QStringLiteral("docs"))));
  const QString manual = pasta.filePath(QStringLiteral("docs/Manual Quorvi Piano.txt"));
  QFile arquivo(manual);
  ASSERT_TRUE(arquivo.open(QIODevice::WriteOnly));
  arquivo.write("Manual\n");
  arquivo.close();
  ArquivosAbertos abertos;

  pressionar(Qt::Key_F1, Qt::ShiftModifier);
  EXPECT_TRUE(status().isEmpty());
  // The outer handler runs inside the about dialog and arms a second one before the click, since a
  // message box would otherwise hold the click in its own loop.
  ao_abrir<QDialog>([this](QDialog* d) {
    // A "not found" box would block the click: it is closed, and the check below fails.
    ao_abrir<QMessageBox>([](QMessageBox* m) { m->reject(); });
    for (auto* b : d->findChildren<QPushButton*>()) {
      if (b->text() == QStringLiteral("Abrir manual")) b->click();
    }
    d->reject();
  });
  pressionar(Qt::Key_F1);
  // One path comes from Shift+F1 and one from the button in the dialog.
  EXPECT_EQ(abertos.caminhos, std::vector<std::string>(2, manual.toStdString()));
  EXPECT_THAT(textos_falados(), ::testing::Not(::testing::Contains("Manual não encontrado")));
}

}  // namespace
}  // namespace quorvi::teste

#include "teste_teclas.moc"

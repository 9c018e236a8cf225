// The drawn keyboard: hit test, mouse play with glissando, painting at chosen pixels, focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "ui/piano_keyboard_widget.h"

namespace quorvi {
namespace {

// The window C3 ... B4 with the computer-key letters, as the main window shows it.
QStringList janela_c3_b4() {
  QStringList notas;
  for (const char* oitava : {"3", "4"}) {
    for (const char* p : {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"}) {
      notas << QString(oitava) + p;
    }
  }
  return notas;
}

QMap<QString, QString> letras(const QStringList& notas) {
  const QString teclas = "ZSXDCVGBHNJMQ2W3ER5T6Y7U";
  QMap<QString, QString> r;
  for (int i = 0; i < notas.size() && i < teclas.size(); ++i) r.insert(notas[i], teclas.mid(i, 1));
  return r;
}

// Every mouse event is sent directly, with the exact button and held-buttons state.
void mouse(QWidget& w, QEvent::Type tipo, QPoint p, Qt::MouseButton botao, Qt::MouseButtons segurados) {
  QMouseEvent ev(tipo, QPointF(p), QPointF(w.mapToGlobal(p)), botao, segurados, Qt::NoModifier);
  QApplication::sendEvent(&w, &ev);
}

// 14 naturals over 700 px: each white key is 50 px wide, the black keys 31 px wide and 99.2 px tall.
class Teclado : public ::testing::Test {
 protected:
  void SetUp() override {
    teclado.resize(700, 160);
    teclado.note_on_callback = [this](const QString& n) { eventos << "on " + n; };
    teclado.note_off_callback = [this](const QString& n) { eventos << "off " + n; };
    teclado.set_notas(janela_c3_b4(), letras(janela_c3_b4()));
    imagem = teclado.grab().toImage();  // the paint also lays out the hit rectangles
  }
  void pressionar(QPoint p, Qt::MouseButton b = Qt::LeftButton) { mouse(teclado, QEvent::MouseButtonPress, p, b, b); }
  void mover(QPoint p, Qt::MouseButtons b = Qt::LeftButton) { mouse(teclado, QEvent::MouseMove, p, Qt::NoButton, b); }
  void soltar(QPoint p, Qt::MouseButton b = Qt::LeftButton) {
    mouse(teclado, QEvent::MouseButtonRelease, p, b, Qt::NoButton);
  }
  QString cor(QPoint p) { return teclado.grab().toImage().pixelColor(p).name(); }

  PianoKeyboardWidget teclado;
  QStringList eventos;
  QImage imagem;
};

TEST_F(Teclado, HitTestFollowsTheDrawnKeys) {
  const struct {
    QPoint ponto;
    std::optional<QString> nota;
  } casos[] = {
      {{25, 150}, "3c"},                                    // white key body
      {{50, 150}, "3c"},                                    // the line between C3 and D3 belongs to the left key
      {{51, 150}, "3d"},          {{31, 40}, "3c#"},        // C# spans 15.5 ... 46.5 from C3's left edge
      {{16, 99}, "3c#"},                                    // its lower left corner
      {{31, 120}, "3c"},                                    // below the black key: the white key
      {{50 + 19, 40}, "3d#"},                               // D# centre is 0.38 of D3's width
      {{54, 40}, "3d#"},                                    // D# starts 0.07 into D3: the gap left of it is D3
      {{52, 40}, "3d"},           {{150 + 34, 40}, "3f#"},  // F# centre is 0.68 of F3's width
      {{200 + 25, 40}, "3g#"},    {{250 + 16, 40}, "3a#"},   {{125, 40}, "3e"},  // E has no black key after it
      {{699, 150}, "4b"},         {{700, 150}, "4b"},                            // the right edge is still inside
      {{701, 150}, std::nullopt}, {{10, 161}, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ponto.x());
    EXPECT_EQ(teclado._nota_na_posicao(c.ponto), c.nota);
  }
}

TEST_F(Teclado, GlissandoEndsEachNoteBeforeTheNextStarts) {
  pressionar({25, 150});
  mover({30, 150});   // same key: nothing
  mover({75, 150});   // onto D3
  mover({75, 40});    // onto D#3
  mover({75, 200});   // off the keys
  mover({-5, 150});   // outside the widget
  mover({125, 150});  // back onto a key (E3)
  soltar({125, 150});
  mover({175, 150}, Qt::NoButton);  // no button held: ignored
  EXPECT_EQ(eventos, (QStringList{"on 3c", "off 3c", "on 3d", "off 3d", "on 3d#", "off 3d#", "on 3e", "off 3e"}));
}

TEST_F(Teclado, OnlyTheLeftButtonStartsAndAnyReleaseEnds) {
  pressionar({25, 150}, Qt::RightButton);
  pressionar({25, 150}, Qt::MiddleButton);
  EXPECT_TRUE(eventos.isEmpty());

  pressionar({25, 150});
  soltar({25, 150}, Qt::RightButton);  // any release ends the note
  mover({25, 150});                    // left still held: the key under the pointer starts again
  EXPECT_EQ(eventos, (QStringList{"on 3c", "off 3c", "on 3c"}));
}

TEST_F(Teclado, SetNotasEndsTheMouseNoteAndClearsTheLitKeys) {
  teclado.set_pressed("3e", true);
  teclado.set_pressed("9z", true);  // not shown: stored, no effect
  EXPECT_TRUE(teclado.esta_pressionada("9z"));
  pressionar({25, 150});

  QStringList topo;
  for (const char* p : {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"}) topo << QString("7") + p;
  teclado.set_notas(topo, letras(topo));
  EXPECT_EQ(eventos, (QStringList{"on 3c", "off 3c"}));
  EXPECT_FALSE(teclado.esta_pressionada("3e"));
  EXPECT_FALSE(teclado.esta_pressionada("9z"));
  EXPECT_EQ(teclado.notas(), topo);

  soltar({25, 150});  // the mouse note was forgotten: nothing more ends
  EXPECT_EQ(eventos.size(), 2);

  // Until the next paint the old rectangles answer; then seven keys of 100 px each.
  EXPECT_EQ(teclado._nota_na_posicao({75, 150}), "3d");
  teclado.grab();
  EXPECT_EQ(teclado._nota_na_posicao({75, 150}), "7c");
  EXPECT_EQ(teclado._nota_na_posicao({650, 150}), "7b");
  EXPECT_EQ(teclado._nota_na_posicao({62, 40}), "7c#");
}

TEST_F(Teclado, PaintsKeysAndLitKeysInTheirColours) {
  EXPECT_EQ(imagem.size(), QSize(700, 160));
  EXPECT_EQ(imagem.pixelColor(25, 115).name(), "#fdf6e3");  // white key below the black ones
  EXPECT_EQ(imagem.pixelColor(31, 40).name(), "#111111");   // C#3
  EXPECT_EQ(imagem.pixelColor(125, 40).name(), "#fdf6e3");  // E3 top: no black key there
  // The keys are drawn 1 px inside their rectangles with rounded corners: the corners show the background.
  EXPECT_EQ(imagem.pixelColor(0, 0).name(), "#1b1b1b");
  EXPECT_EQ(imagem.pixelColor(699, 159).name(), "#1b1b1b");

  teclado.set_pressed("3c", true);
  teclado.set_pressed("3d#", true);
  EXPECT_EQ(cor({25, 115}), "#ffd54f");
  EXPECT_EQ(cor({69, 40}), "#ffb300");
  EXPECT_EQ(cor({75, 115}), "#fdf6e3");  // neighbours unlit
  teclado.set_pressed("3c", false);
  EXPECT_EQ(cor({25, 115}), "#fdf6e3");
}

TEST(TecladoVazio, BeforeAnyNotesOnlyTheBackgroundAndNoKey) {
  PianoKeyboardWidget teclado;
  teclado.resize(300, 160);
  const QImage img = teclado.grab().toImage();
  for (const QPoint p : {QPoint(0, 0), QPoint(150, 80), QPoint(299, 159)}) {
    EXPECT_EQ(img.pixelColor(p).name(), "#1b1b1b");
  }
  int chamadas = 0;
  teclado.note_on_callback = [&](const QString&) { ++chamadas; };
  mouse(teclado, QEvent::MouseButtonPress, {150, 80}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(chamadas, 0);
  EXPECT_EQ(teclado._nota_na_posicao({150, 80}), std::nullopt);
  EXPECT_EQ(teclado.minimumHeight(), 160);
}

TEST(TecladoFoco, TakesNoFocusWhenClicked) {
  QWidget janela;
  auto* campo = new QLineEdit;
  auto* teclado = new PianoKeyboardWidget;
  auto* layout = new QVBoxLayout(&janela);
  layout->addWidget(campo);
  layout->addWidget(teclado);
  teclado->set_notas(janela_c3_b4(), {});
  janela.resize(700, 220);
  janela.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&janela));
  campo->setFocus();
  ASSERT_TRUE(campo->hasFocus());

  EXPECT_EQ(teclado->focusPolicy(), Qt::NoFocus);
  QTest::mouseClick(teclado, Qt::LeftButton, Qt::NoModifier, QPoint(25, 150));
  EXPECT_TRUE(campo->hasFocus());
  EXPECT_TRUE(teclado->hasMouseTracking());
}

}  // namespace
}  // namespace quorvi

// Modifier keys that go down under one name and come up under another, as X11 delivers them.
#include <QCheckBox>
#include <QSpontaneKeyEvent>

#include "janela_teste.h"

namespace quorvi::teste {
namespace {

using Modificadores = JanelaTeste;

struct Evento {
  bool pressao;
  int tecla;
  Qt::KeyboardModifiers antes;  // the modifiers held just before the event, as the server reports them
};

constexpr auto SHIFT = Qt::ShiftModifier;
constexpr auto ALT = Qt::AltModifier;
constexpr auto CTRL = Qt::ControlModifier;

// Sent as the platform does: spontaneous, so the application's modifier state, which
// queryKeyboardModifiers reports on this platform, follows them.
void enviar(QWidget* janela, const Evento& e) {
  QKeyEvent ev(e.pressao ? QEvent::KeyPress : QEvent::KeyRelease, e.tecla, e.antes);
  QSpontaneKeyEvent::setSpontaneous(&ev);
  QApplication::instance()->notify(janela, &ev);
}

TEST_F(Modificadores, NenhumaOrdemDeixaOPedalAbaixado) {
  // What X11's keymap gives: Alt pressed while Shift is down is Meta_L, released with Shift
  // still down it is Meta_L again, otherwise Alt_L.
  const struct {
    const char* nome;
    std::vector<Evento> eventos;
  } casos[] = {
      {"Shift, Alt, Shift up, Alt up",
       {{true, Qt::Key_Shift, {}},
        {true, Qt::Key_Meta, SHIFT},
        {false, Qt::Key_Shift, SHIFT | ALT},
        {false, Qt::Key_Alt, ALT}}},
      {"Shift, Alt, Alt up, Shift up",
       {{true, Qt::Key_Shift, {}},
        {true, Qt::Key_Meta, SHIFT},
        {false, Qt::Key_Meta, SHIFT | ALT},
        {false, Qt::Key_Shift, SHIFT}}},
      {"Alt, Shift, Shift up, Alt up",
       {{true, Qt::Key_Alt, {}},
        {true, Qt::Key_Shift, ALT},
        {false, Qt::Key_Shift, SHIFT | ALT},
        {false, Qt::Key_Alt, ALT}}},
      {"Ctrl, Alt, Ctrl up, Alt up",
       {{true, Qt::Key_Control, {}},
        {true, Qt::Key_Alt, CTRL},
        {false, Qt::Key_Control, CTRL | ALT},
        {false, Qt::Key_Alt, ALT}}},
  };
  criar();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    for (const Evento& e : c.eventos) enviar(janela.get(), e);
    EXPECT_FALSE(janela->_ctrl_segurado);
    pressionar(Qt::Key_Z);
    soltar(Qt::Key_Z);
    EXPECT_TRUE(soando().empty());
    EXPECT_TRUE(falas->empty() || textos_falados().back() == "Pedal desativado");
    falas->clear();
  }
}

TEST_F(Modificadores, SoltarShiftNaoFalaOPedalDeOutraFonte) {
  criar();
  janela->checkbox_sustain->setChecked(true);  // silent
  enviar(janela.get(), {true, Qt::Key_Shift, {}});
  enviar(janela.get(), {false, Qt::Key_Shift, SHIFT});
  EXPECT_TRUE(falas->empty());
  EXPECT_FALSE(janela->_ctrl_segurado);
}

}  // namespace
}  // namespace quorvi::teste

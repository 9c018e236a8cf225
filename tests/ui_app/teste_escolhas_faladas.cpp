// The output-device chooser speaks each entry the user moves to in its closed combo box.
#include <QComboBox>
#include <QTest>

#include "janela_teste.h"

namespace quorvi::teste {
namespace {

using EscolhasFaladas = JanelaTeste;

TEST_F(EscolhasFaladas, CadaMudancaDaEscolhaDeDispositivoEFalada) {
  criar();
  std::vector<std::string> ouvido, esperado;
  ao_abrir_modal([](QWidget* w) { return w->findChild<QComboBox*>() != nullptr; },
                 [&](QWidget* w) {
                   auto* combo = w->findChild<QComboBox*>();
                   ASSERT_EQ(combo->count(), 3);
                   const auto texto = [combo](int i) { return combo->itemText(i).toStdString(); };
                   esperado = {texto(1), texto(2), texto(0)};
                   ouvido = textos_falados();  // the preselection says nothing
                   for (const Qt::Key tecla : {Qt::Key_Down, Qt::Key_End, Qt::Key_Home, Qt::Key_Up}) {
                     QTest::keyClick(combo, tecla);
                   }
                   for (const auto& t : textos_falados()) ouvido.push_back(t);
                   QTest::keyClick(w, Qt::Key_Escape);
                 });
  pressionar(Qt::Key_D, Qt::AltModifier);
  EXPECT_EQ(ouvido, esperado);  // Up on the first entry changes nothing and says nothing
  EXPECT_EQ(textos_falados().back(), "Cancelado");
}

}  // namespace
}  // namespace quorvi::teste

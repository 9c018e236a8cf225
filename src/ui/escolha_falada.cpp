/*
 * Speaks a combo box's new entry at each index change; index -1, meaning no selection, stays
 * silent.
 */
#include "ui/escolha_falada.h"

#include <QComboBox>

#include "ui/anunciador.h"

namespace quorvi {

void falar_entrada_destacada(QComboBox& combo, Anunciador& anunciador) {
  QObject::connect(&combo, &QComboBox::currentIndexChanged, &combo, [&combo, &anunciador](int indice) {
    if (indice >= 0) anunciador.falar(combo.itemText(indice));
  });
}

}  // namespace quorvi

// The window's side of the playing keys: each key's character with its Qt key code.
#pragma once

#include <QtCore/qnamespace.h>

#include <array>
#include <cstddef>
#include <utility>

#include "base/constantes.h"

namespace quorvi {

// Song letters in the order of the 24 playing keys, each with the Qt key of the same character
// (Qt numbers the keys of digits and Latin capitals by the character's own code).
inline constexpr std::array<std::pair<char, Qt::Key>, TECLAS_TOCAVEIS.size()> _LETRA_PARA_QT = [] {
  std::array<std::pair<char, Qt::Key>, TECLAS_TOCAVEIS.size()> tabela{};
  for (std::size_t i = 0; i < tabela.size(); ++i) {
    tabela[i] = {TECLAS_TOCAVEIS[i], static_cast<Qt::Key>(TECLAS_TOCAVEIS[i])};
  }
  return tabela;
}();
static_assert(_LETRA_PARA_QT.front().second == Qt::Key_Z && _LETRA_PARA_QT[13].second == Qt::Key_2 &&
              _LETRA_PARA_QT.back().second == Qt::Key_U);

}  // namespace quorvi

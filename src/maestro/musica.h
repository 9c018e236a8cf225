// Song files of the folder "musicas" beside the executable.
#pragma once

#include <QChar>
#include <QString>

#include <optional>
#include <vector>

namespace quorvi {

struct Passo {
  std::optional<QChar> letra;  // one of _TECLAS_VALIDAS_MAESTRO in upper case; none for a pause
  long long duracao = 0;       // milliseconds, > 0 (saturates at the largest long long)
};

struct Musica {
  QString nome;
  std::vector<Passo> seq;  // never empty
  QString arquivo;         // bare file name
};

// Every song of <base folder>/musicas in file-name order (code point); empty when none.
std::vector<Musica> carregar_musicas_maestro();
// The same for any folder (tests and the chooser's folder test).
std::vector<Musica> carregar_musicas_de(const QString& pasta);

}  // namespace quorvi

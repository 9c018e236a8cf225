// Song files of the folder "musicas" beside the executable.
#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

#include <optional>
#include <string>
#include <vector>

namespace quorvi {

struct Passo {
  std::optional<QChar> letra;  // one of _TECLAS_VALIDAS_MAESTRO in upper case; none for a pause
  long long duracao = 0;       // milliseconds, > 0 (saturates at the largest long long)
  bool operator==(const Passo&) const = default;
};

struct Musica {
  QString nome;
  std::vector<Passo> seq;  // never empty
  QString arquivo;         // bare file name
};

// Every song of <pasta_base>/musicas in file-name order (code point); empty when none.
std::vector<Musica> carregar_musicas_maestro(const std::string& pasta_base);
// The same for any folder (tests and the chooser's folder test).
std::vector<Musica> carregar_musicas_de(const QString& pasta);

// The pieces of the reader, for its tests.
// A whole number in base 10 as users write it: optional sign, digits of any script, "_" between
// two digits; none for anything else. Values beyond long long saturate.
std::optional<long long> _ler_duracao(QStringView campo);
// The title of a file that has no title line.
QString _titulo_padrao(const QString& arquivo);
// One file's text (already decoded); none when it holds no step.
std::optional<Musica> _ler_musica(const QString& texto, const QString& arquivo);

}  // namespace quorvi

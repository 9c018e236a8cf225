// A song file: the first byte gives the length of a file name taken from the following bytes, the
// rest is the file's content. The content is decoded as the reader decodes a file (UTF-8, a
// byte-order mark kept, invalid bytes leave the file out) and read line by line.
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/constantes.h"
#include "maestro/musica.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho == 0) return 0;
  const std::size_t n_nome = std::min<std::size_t>(dados[0] % 64, tamanho - 1);
  const QString arquivo = QString::fromUtf8(reinterpret_cast<const char*>(dados) + 1, static_cast<qsizetype>(n_nome));
  const QByteArrayView conteudo(reinterpret_cast<const char*>(dados) + 1 + n_nome,
                                static_cast<qsizetype>(tamanho - 1 - n_nome));

  const QString titulo = quorvi::_titulo_padrao(arquivo);
  if (!arquivo.isEmpty() && titulo.isEmpty()) std::abort();

  QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
  const QString texto = dec.decode(conteudo);
  if (dec.hasError()) return 0;

  if (const auto musica = quorvi::_ler_musica(texto, arquivo)) {
    if (musica->seq.empty() || musica->arquivo != arquivo || (!titulo.isEmpty() && musica->nome.isEmpty()))
      std::abort();
    for (const auto& passo : musica->seq) {
      if (passo.duracao <= 0) std::abort();
      if (passo.letra) {
        const char16_t c = passo.letra->unicode();
        if (c >= 128 || quorvi::_TECLAS_VALIDAS_MAESTRO.find(static_cast<char>(c)) == std::string_view::npos) {
          std::abort();
        }
      }
    }
  }
  // Every field as a duration, also those the line rules never reach.
  for (const QStringView campo : QStringView(texto).split(u' ')) {
    if (const auto d = quorvi::_ler_duracao(campo); d && campo.isEmpty()) std::abort();
  }
  return 0;
}

/*
 * Appends the musicas folder to the base path, then decodes it for carregar_musicas_de to encode
 * again.
 */
#include <QFile>

#include <string>

#include "maestro/musica.h"

namespace quorvi {

std::vector<Musica> carregar_musicas_maestro(const std::string& pasta_base) {
  const std::string pasta = pasta_base + "/musicas";
  return carregar_musicas_de(QFile::decodeName(QByteArray::fromStdString(pasta)));
}

}  // namespace quorvi

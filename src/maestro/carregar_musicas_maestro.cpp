#include <QFile>

#include <string>

#include "maestro/musica.h"
#include "settings/configuracao.h"

namespace quorvi {

std::vector<Musica> carregar_musicas_maestro() {
  const std::string pasta = obter_pasta_base() + "/musicas";
  return carregar_musicas_de(QFile::decodeName(QByteArray::fromStdString(pasta)));
}

}  // namespace quorvi

// Asks the maker's site in the background whether a newer version exists.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include "app/constantes.h"

Q_DECLARE_METATYPE(nlohmann::json)

namespace quorvi {

class VerificadorAtualizacao : public QObject {
  Q_OBJECT
 public:
  explicit VerificadorAtualizacao(QString url_manifesto = QString::fromUtf8(URL_MANIFESTO_ATUALIZACAO));
  // Starts one detached worker and returns at once.
  void iniciar();

 signals:
  // The decoded manifest object, sent at most once, only for a newer version.
  void atualizacao_encontrada(const nlohmann::json& manifesto);

 private:
  void _verificar();
  QString _url;
};

}  // namespace quorvi

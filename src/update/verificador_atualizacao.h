// Asks the maker's site in the background whether a newer version exists.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/constantes.h"
#include "base/ligacao_dono.h"

Q_DECLARE_METATYPE(nlohmann::json)

namespace quorvi {

// A manifest's "version_code" as a whole number, or nothing when it cannot be one: integers as
// they are, fractions cut toward zero, true and false as 1 and 0, a text holding a signed whole
// decimal number (white space around it allowed). Values beyond 64 bits saturate, which keeps
// their comparison with this build's code right.
std::optional<long long> codigo_versao_para_inteiro(const nlohmann::json& valor);

// The body decoded as a JSON object, or nothing: not UTF-8, not JSON (a leading byte-order mark
// included), or not an object at the top.
std::optional<nlohmann::json> ler_manifesto(std::string_view corpo);

// The whole check, on the calling thread: the manifest when it names a newer version.
std::optional<nlohmann::json> verificar_manifesto(const std::string& url, const std::string& ca_bundle);

class VerificadorAtualizacao : public QObject {
  Q_OBJECT
 public:
  // `ca_bundle`: a PEM file to trust instead of the system's certificates (empty: the system's).
  explicit VerificadorAtualizacao(QString url_manifesto = QString::fromUtf8(URL_MANIFESTO_ATUALIZACAO),
                                  QString ca_bundle = QString());
  ~VerificadorAtualizacao() override;
  // Starts one detached worker and returns at once.
  void iniciar();

 signals:
  // The decoded manifest object, sent at most once, only for a newer version.
  void atualizacao_encontrada(const nlohmann::json& manifesto);

 private:
  // What the worker shares with the checker: the destructor lets go of it, so a worker that
  // answers late never touches a destroyed checker.
  using Ligacao = LigacaoDono<VerificadorAtualizacao>;
  static void _verificar(const std::string& url, const std::string& ca_bundle, const std::shared_ptr<Ligacao>& ligacao);
  QString _url;
  QString _ca_bundle;
  std::shared_ptr<Ligacao> _ligacao;
};

}  // namespace quorvi

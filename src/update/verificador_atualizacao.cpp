/*
 * Checks in the background whether a newer version is published. iniciar starts a detached thread
 * that downloads the manifest, parses it, compares its version code with this build's and, if it
 * is higher, emits atualizacao_encontrada through the shared link. Failures along the way end the
 * check without a signal.
 */
#include "update/verificador_atualizacao.h"

#include <QString>

#include <cmath>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "update/busca_https.h"

namespace quorvi {

namespace {

constexpr long TEMPO_LIMITE_MS = 6000;
constexpr long long MAIOR = std::numeric_limits<long long>::max();
constexpr long long MENOR = std::numeric_limits<long long>::min();

// Accepts an optional sign and ASCII digits, with blanks around them: " +42 " gives 42, while "",
// "-" and "4.2" give nothing. Values out of range are clamped to the nearest limit.
std::optional<long long> _texto_para_inteiro(const std::string& bruto) {
  const QString texto = QString::fromStdString(bruto).trimmed();
  qsizetype i = 0;
  bool negativo = false;
  if (i < texto.size() && (texto[i] == u'+' || texto[i] == u'-')) {
    negativo = texto[i] == u'-';
    ++i;
  }
  if (i == texto.size()) return std::nullopt;
  unsigned long long valor = 0;
  bool estourou = false;
  // Up to this limit, valor * 10 + 9 still fits in 64 unsigned bits. Above it, one more digit
  // already exceeds MAIOR, so marking an overflow is correct.
  constexpr unsigned long long LIMITE = std::numeric_limits<unsigned long long>::max() / 10 - 9;
  for (; i < texto.size(); ++i) {
    const char16_t c = texto[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    if (valor > LIMITE) {
      // The loop goes on after an overflow so that a later bad character still rejects the whole
      // text.
      estourou = true;
    } else {
      valor = valor * 10 + static_cast<unsigned long long>(c - u'0');
    }
  }
  constexpr auto MAIOR_U = static_cast<unsigned long long>(MAIOR);
  if (negativo) {
    if (estourou || valor > MAIOR_U + 1) return MENOR;
    // The magnitude of MENOR is one more than MAIOR, so it can't be made by negating a long long
    // and is returned directly.
    return valor == MAIOR_U + 1 ? MENOR : -static_cast<long long>(valor);
  }
  if (estourou || valor > MAIOR_U) return MAIOR;
  return static_cast<long long>(valor);
}

}  // namespace

std::optional<long long> codigo_versao_para_inteiro(const nlohmann::json& valor) {
  using Tipo = nlohmann::json::value_t;
  switch (valor.type()) {
    case Tipo::number_integer:
      return valor.get<long long>();
    // The JSON parser stores whole numbers without a minus sign as unsigned, so an ordinary
    // version code comes this way.
    case Tipo::number_unsigned: {
      const auto u = valor.get<unsigned long long>();
      return u > static_cast<unsigned long long>(MAIOR) ? MAIOR : static_cast<long long>(u);
    }
    case Tipo::number_float: {
      const double d = valor.get<double>();
      if (!std::isfinite(d)) return std::nullopt;
      // Fractions are cut towards zero: 12.9 gives 12 and -3.7 gives -3.
      const double cortado = std::trunc(d);
      constexpr double DOIS_A_63 = 9223372036854775808.0;
      // Casting a double outside the range is undefined, so the limits come first. MAIOR has no
      // exact double, hence the test against 2^63; -2^63 is exact and may be cast.
      if (cortado >= DOIS_A_63) return MAIOR;
      if (cortado < -DOIS_A_63) return MENOR;
      return static_cast<long long>(cortado);
    }
    case Tipo::boolean:
      return valor.get<bool>() ? 1 : 0;
    case Tipo::string:
      return _texto_para_inteiro(valor.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

std::optional<nlohmann::json> ler_manifesto(std::string_view corpo) {
  // The JSON reader would skip a byte-order mark; the manifest format does not allow one.
  if (corpo.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The reader rejects bytes that are not UTF-8, inside strings and out.
  nlohmann::json manifesto = nlohmann::json::parse(corpo, nullptr, false);
  // With exceptions turned off, a syntax error comes back as a discarded value.
  if (manifesto.is_discarded() || !manifesto.is_object()) return std::nullopt;
  return manifesto;
}

std::optional<nlohmann::json> verificar_manifesto(const std::string& url, const std::string& ca_bundle) {
  const std::optional<std::string> corpo = buscar_https(url, ca_bundle, TEMPO_LIMITE_MS);
  if (!corpo) return std::nullopt;
  std::optional<nlohmann::json> manifesto = ler_manifesto(*corpo);
  if (!manifesto) return std::nullopt;
  const auto campo = manifesto->find("version_code");
  const std::optional<long long> codigo =
      campo == manifesto->end() ? std::optional<long long>(0) : codigo_versao_para_inteiro(*campo);
  // A missing code counts as 0, but an unreadable one ends the check. An equal code is no update:
  // with 12 installed, 12 gives nothing and 13 gives the manifest.
  if (!codigo || *codigo <= VERSAO_CODIGO_ATUAL) return std::nullopt;
  return manifesto;
}

VerificadorAtualizacao::VerificadorAtualizacao(QString url_manifesto, QString ca_bundle)
    : _url(std::move(url_manifesto)), _ca_bundle(std::move(ca_bundle)), _ligacao(std::make_shared<Ligacao>(*this)) {
  // A signal emitted on the worker reaches GUI-thread receivers through a queued connection, which
  // must copy the argument and so needs its type registered.
  qRegisterMetaType<nlohmann::json>();
  // Here, on the GUI thread, before any worker of ours can reach curl.
  iniciar_curl();
}

VerificadorAtualizacao::~VerificadorAtualizacao() { _ligacao->soltar(); }

void VerificadorAtualizacao::iniciar() {
  try {
    // The thread gets its own copies of the strings and a share of the link, never a pointer to
    // this object, which may be destroyed while the download runs.
    std::thread(&VerificadorAtualizacao::_verificar, _url.toStdString(), _ca_bundle.toStdString(), _ligacao).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the check is optional and stays silent.
  }
}

void VerificadorAtualizacao::_verificar(const std::string& url, const std::string& ca_bundle,
                                        const std::shared_ptr<Ligacao>& ligacao) {
  // An exception leaving a thread's function would end the program.
  try {
    std::optional<nlohmann::json> manifesto = verificar_manifesto(url, ca_bundle);
    if (!manifesto) return;
    ligacao->com_dono([&](VerificadorAtualizacao& v) { emit v.atualizacao_encontrada(*manifesto); });
  } catch (...) {
    // Every failure of the check is silent.
  }
}

}  // namespace quorvi

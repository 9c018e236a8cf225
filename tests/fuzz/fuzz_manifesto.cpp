// The update manifest: the body's decoding, then the version-code rule on its "version_code" and
// on any JSON value the bytes make, exactly as the check takes them.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/constantes.h"
#include "update/verificador_atualizacao.h"

namespace {

void regra(const nlohmann::json& valor) {
  const auto codigo = quorvi::codigo_versao_para_inteiro(valor);
  // Integers and booleans always count, unchanged.
  if (valor.is_number_integer() && !valor.is_number_unsigned() && codigo != valor.get<long long>()) std::abort();
  if (valor.is_number_unsigned() && (!codigo || *codigo <= quorvi::VERSAO_CODIGO_ATUAL) &&
      valor.get<unsigned long long>() > static_cast<unsigned long long>(quorvi::VERSAO_CODIGO_ATUAL)) {
    std::abort();  // a large code must stay newer
  }
  if (valor.is_boolean() && codigo != (valor.get<bool>() ? 1 : 0)) std::abort();
  if ((valor.is_null() || valor.is_array() || valor.is_object()) && codigo) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  const std::string_view corpo(reinterpret_cast<const char*>(dados), tamanho);
  if (const auto manifesto = quorvi::ler_manifesto(corpo)) {
    if (!manifesto->is_object()) std::abort();
    if (const auto campo = manifesto->find("version_code"); campo != manifesto->end()) regra(*campo);
  }
  // The same bytes as a bare value, so texts and numbers of every form reach the rule.
  const auto valor = nlohmann::json::parse(corpo, nullptr, false);
  if (!valor.is_discarded()) regra(valor);
  // And as the text of a "version_code" string.
  regra(nlohmann::json(std::string(corpo)));
  return 0;
}

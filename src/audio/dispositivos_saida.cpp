/*
 * Lists the output devices offered to the user and turns a saved name back into a device index.
 * The listing keeps one entry per trimmed name, taken from the preferred host API, and leaves out
 * generic mapper names. The name lookup runs that listing afresh on each call, so its index fits
 * the devices the backend reports then.
 */
#include "audio/dispositivos_saida.h"

#include <QString>

#include <algorithm>
#include <map>
#include <tuple>

#include "base/constantes.h"

namespace quorvi {

namespace {

// The text before the first " [", without white space at both ends.
QString cortar_sufixo(const QString& nome) {
  const qsizetype pos = nome.indexOf(QStringLiteral(" ["));
  return (pos < 0 ? nome : nome.left(pos)).trimmed();
}

}  // namespace

bool _eh_mapper_generico(const std::optional<std::string>& nome) {
  // Full Unicode lower-casing, so that capital accented letters meet the accented entries.
  const QString n = QString::fromStdString(nome.value_or(std::string())).trimmed().toLower();
  // A name of blanks only gets past the listing's empty check and is dropped here.
  if (n.isEmpty()) return true;
  for (std::string_view entrada : _NOMES_MAPPER_IGNORAR) {
    const QString a = QString::fromUtf8(entrada.data(), static_cast<qsizetype>(entrada.size()));
    // The space or parenthesis keeps longer words out: entry "abc" matches "abc (x)" but not
    // "abcd".
    if (n == a || n.startsWith(a + QLatin1Char(' ')) || n.startsWith(a + QLatin1Char('('))) return true;
  }
  return false;
}

std::vector<DispositivoSaida> listar_dispositivos_saida(AudioBackend& backend) {
  std::optional<int> indice_wasapi, indice_dsound;
  try {
    const int n = backend.contar_host_apis();
    for (int i = 0; i < n; ++i) {
      const std::string nome = backend.host_api(i).nome;
      if (!indice_wasapi && nome.find("WASAPI") != std::string::npos) indice_wasapi = i;
      if (!indice_dsound && nome.find("DirectSound") != std::string::npos) indice_dsound = i;
    }
  } catch (...) {
    // What was found before the failure stays.
  }

  std::vector<DispositivoSaida> resultado{{std::nullopt, NOME_DISPOSITIVO_PADRAO}};
  std::vector<DispositivoInfo> dispositivos;
  try {
    dispositivos = backend.dispositivos();
  } catch (...) {
    return resultado;
  }

  struct Melhor {
    int prioridade;
    int indice;
    std::string nome_base;
  };
  std::map<std::string, Melhor> melhores;
  for (std::size_t i = 0; i < dispositivos.size(); ++i) {
    const DispositivoInfo& d = dispositivos[i];
    // The position in the backend's full list, so skipped devices still count.
    const int indice = static_cast<int>(i);
    if (d.max_canais_saida <= 0) continue;
    const QString nome = d.nome.empty() ? QStringLiteral("Dispositivo %1").arg(indice) : QString::fromStdString(d.nome);
    const std::string nome_base = nome.trimmed().toStdString();
    if (_eh_mapper_generico(nome_base)) continue;
    // Stays 2 only when neither API was found; then no device is dropped for its API.
    int prioridade = 2;
    if (indice_wasapi || indice_dsound) {
      if (d.host_api == indice_wasapi) {
        prioridade = 0;
      } else if (d.host_api == indice_dsound) {
        prioridade = 1;
      } else {
        continue;
      }
    }
    auto it = melhores.find(nome_base);
    // Strictly lower, so a tie keeps the smaller index. A name at 3 under DirectSound (1) and at 7
    // under WASAPI (0) ends up with 7.
    if (it == melhores.end() || prioridade < it->second.prioridade) {
      melhores[nome_base] = Melhor{prioridade, indice, nome_base};
    }
  }

  std::vector<Melhor> ordenados;
  ordenados.reserve(melhores.size());
  for (auto& [nome, m] : melhores) ordenados.push_back(m);
  // The map is ordered by name; this puts WASAPI entries first, each group in device order.
  std::sort(ordenados.begin(), ordenados.end(), [](const Melhor& a, const Melhor& b) {
    return std::tie(a.prioridade, a.indice) < std::tie(b.prioridade, b.indice);
  });
  for (const Melhor& m : ordenados) resultado.push_back({m.indice, m.nome_base});
  return resultado;
}

// An empty result means either the system default or a name no longer found; callers cannot tell
// them apart.
std::optional<int> resolver_indice_dispositivo_por_nome(const std::optional<std::string>& nome_salvo,
                                                        AudioBackend& backend) {
  if (!nome_salvo || nome_salvo->empty()) return std::nullopt;
  const QString salvo = QString::fromStdString(*nome_salvo);
  const QString nome_limpo = cortar_sufixo(salvo);
  for (const DispositivoSaida& entrada : listar_dispositivos_saida(backend)) {
    const QString nome = QString::fromStdString(entrada.nome);
    // Saved "Fones [x]" finds a device now listed as "Fones" or "Fones [y]"; the first match in
    // list order wins.
    if (nome == salvo || nome == nome_limpo || cortar_sufixo(nome) == nome_limpo) return entrada.indice;
  }
  return std::nullopt;
}

}  // namespace quorvi

/*
 * Turns a folder of text files into songs. carregar_musicas_de lists and sorts the names, reads
 * and decodes each file, and passes the text to _ler_musica, which walks it line by line and
 * collects steps. Bad input costs as little as possible: a line that can't be read is skipped, a
 * file that is unreadable, undecodable or without steps is left out, and a failed listing gives an
 * empty list.
 */
#include "maestro/musica.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>

#include "base/constantes.h"

namespace quorvi {

namespace {

bool eh_digito(char32_t c) { return QChar::category(c) == QChar::Number_DecimalDigit; }

// Fields of a line, split at runs of white space (every white-space character is in the BMP).
std::vector<QStringView> campos(QStringView linha) {
  std::vector<QStringView> r;
  qsizetype i = 0;
  const qsizetype n = linha.size();
  while (i < n) {
    while (i < n && linha[i].isSpace()) ++i;
    const qsizetype inicio = i;
    while (i < n && !linha[i].isSpace()) ++i;
    if (i > inicio) r.push_back(linha.mid(inicio, i - inicio));
  }
  return r;
}

// Folds ASCII letters only, so a match is exactly five code units long and _ler_musica can cut the
// title at index 5.
bool comeca_com_nome(QStringView linha) {
  static constexpr char16_t letras[] = u"nome:";
  if (linha.size() < 5) return false;
  for (int i = 0; i < 5; ++i) {
    const char16_t c = linha[i].unicode();
    const char16_t minuscula = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
    if (minuscula != letras[i]) return false;
  }
  return true;
}

// Lines end at LF, CR LF or CR, and only there.
template <typename F>
void para_cada_linha(QStringView texto, F&& f) {
  qsizetype inicio = 0;
  const qsizetype n = texto.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = texto[i];
    if (c != u'\n' && c != u'\r') continue;
    f(texto.mid(inicio, i - inicio));
    // Steps over the LF of a CR LF pair, which would otherwise count as an extra empty line.
    if (c == u'\r' && i + 1 < n && texto[i + 1] == u'\n') ++i;
    inicio = i + 1;
  }
  // A last line without a line end still counts; text that ends in one adds no empty line.
  if (inicio < n) f(texto.mid(inicio));
}

// Invalid UTF-8 (a cut-off sequence at the end included) leaves the file out; a byte-order mark
// is kept as the first character.
std::optional<QString> decodificar_utf8(const std::string& bytes) {
  QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
  QString texto = dec.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (dec.hasError()) return std::nullopt;
  return texto;
}

std::optional<std::string> ler_arquivo(const std::filesystem::path& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  if (f.bad()) return std::nullopt;
  return bytes;
}

bool termina_em_txt(const std::string& nome) {
  if (nome.size() < 4) return false;
  std::string fim = nome.substr(nome.size() - 4);
  std::transform(fim.begin(), fim.end(), fim.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return fim == ".txt";
}

}  // namespace

std::optional<long long> _ler_duracao(QStringView campo) {
  // Code points, not UTF-16 units, so a digit outside the BMP is one element.
  const QList<uint> cps = campo.toUcs4();
  qsizetype i = 0;
  bool negativo = false;
  if (!cps.isEmpty() && (cps[0] == '+' || cps[0] == '-')) {
    negativo = cps[0] == '-';
    i = 1;
  }
  constexpr unsigned long long maximo = std::numeric_limits<long long>::max();
  unsigned long long valor = 0;
  bool algum_digito = false;
  for (; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c == '_') {
      // Only between two digits.
      if (!algum_digito || i + 1 >= cps.size() || !eh_digito(cps[i + 1])) return std::nullopt;
      continue;
    }
    if (!eh_digito(c)) return std::nullopt;
    const int d = QChar::digitValue(c);
    if (d < 0 || d > 9) return std::nullopt;
    algum_digito = true;
    // The test runs before the multiplication, so nothing wraps. With valor 922337203685477580, a
    // 7 gives exactly the maximum, while an 8 saturates. Once there, further digits keep it there,
    // and negating it below can't overflow.
    valor = valor > (maximo - d) / 10 ? maximo : valor * 10 + d;
  }
  if (!algum_digito) return std::nullopt;
  const auto v = static_cast<long long>(valor);
  return negativo ? -v : v;
}

QString _titulo_padrao(const QString& arquivo) {
  QString base = arquivo;
  const qsizetype ponto = arquivo.lastIndexOf(u'.');
  if (ponto > 0) {
    // "minha_musica.txt" gives "minha musica", but ".txt" and "..txt" have nothing except dots
    // before the last dot and stay whole.
    const bool so_pontos = std::all_of(arquivo.cbegin(), arquivo.cbegin() + ponto, [](QChar c) { return c == u'.'; });
    if (!so_pontos) base = arquivo.left(ponto);
  }
  base.replace(u'_', u' ');
  base = base.trimmed();
  return base.isEmpty() ? arquivo : base;
}

std::optional<Musica> _ler_musica(const QString& texto, const QString& arquivo) {
  Musica m{_titulo_padrao(arquivo), {}, arquivo};
  para_cada_linha(texto, [&m](QStringView bruta) {
    const QStringView linha = bruta.trimmed();
    if (linha.isEmpty() || linha.startsWith(u'#')) return;
    if (comeca_com_nome(linha)) {
      const QStringView titulo = linha.mid(5).trimmed();
      if (!titulo.isEmpty()) m.nome = titulo.toString();
      return;
    }
    const auto c = campos(linha);
    // Fields after the second are ignored.
    if (c.size() < 2) return;
    const auto duracao = _ler_duracao(c[1]);
    // Keeps Passo::duracao above zero.
    if (!duracao || *duracao <= 0) return;
    if (c[0].toString().toLower() == u"pausa") {
      m.seq.push_back({std::nullopt, *duracao});
      return;
    }
    const QString letra = c[0].toString().toUpper();
    // Upper-casing can lengthen text ("ß" becomes "SS"), hence the size test after it; the ASCII
    // test must precede the narrowing to char, or another character could pass as a valid key.
    if (letra.size() == 1 && letra[0].unicode() < 128 &&
        _TECLAS_VALIDAS_MAESTRO.find(static_cast<char>(letra[0].unicode())) != std::string_view::npos) {
      m.seq.push_back({letra[0], *duracao});
    }
  });
  // Upholds the rule that Musica::seq is never empty.
  if (m.seq.empty()) return std::nullopt;
  return m;
}

std::vector<Musica> carregar_musicas_de(const QString& pasta) {
  namespace fs = std::filesystem;
  std::vector<Musica> r;
  const fs::path dir(QFile::encodeName(pasta).toStdString());
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return r;

  std::vector<std::string> nomes;
  fs::directory_iterator it(dir, ec);
  if (ec) return r;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return r;
    const std::string nome = it->path().filename().string();
    // A separate code, so that a failed type query skips one entry and leaves the listing's own ec
    // alone.
    std::error_code ec_tipo;
    if (termina_em_txt(nome) && it->is_regular_file(ec_tipo)) nomes.push_back(nome);
  }
  // A failed increment turns the iterator into the end one, so the loop may finish before its own
  // check sees the error.
  if (ec) return r;
  // Byte order of UTF-8 names is their code-point order.
  std::sort(nomes.begin(), nomes.end());

  for (const auto& nome : nomes) {
    const auto bytes = ler_arquivo(dir / nome);
    if (!bytes) continue;
    const auto texto = decodificar_utf8(*bytes);
    if (!texto) continue;
    // The name stays in raw bytes for sorting and opening, and is decoded only here.
    if (auto m = _ler_musica(*texto, QFile::decodeName(QByteArray::fromStdString(nome)))) {
      r.push_back(std::move(*m));
    }
  }
  return r;
}

}  // namespace quorvi

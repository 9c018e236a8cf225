/*
 * Checks the song reader at three levels: text lines turned into steps, titles taken from a title
 * line or the file name, and a folder turned into an ordered list of songs. The parameterised
 * cases decode their literals here and hand the text to _ler_musica, while the folder tests write
 * raw bytes to disk, so that decoding, filtering and sorting are the reader's own. The printers
 * and the escaping serve the test names and failure messages. The last test loads the songs in the
 * source tree.
 */
#include "maestro/musica.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <cstdio>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// GoogleTest finds PrintTo by argument-dependent lookup, so this overload has to stand in
// QString's own namespace, the global one.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace quorvi {

// Must stay outside the unnamed namespace below: argument-dependent lookup for Passo searches
// quorvi but does not follow into an unnamed namespace.
inline void PrintTo(const Passo& p, std::ostream* os) {
  *os << (p.letra ? QString(*p.letra).toStdString() : std::string("pausa")) << ' ' << p.duracao;
}

namespace {

// As the reader decodes a file: a byte-order mark is kept.
QString decodificar(const char* utf8) {
  QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  return dec.decode(QByteArrayView(utf8));
}

// Test names show the case's text with its control and non-ASCII characters escaped.
std::string escapar(const char* utf8) {
  std::string r;
  for (const char32_t c : decodificar(utf8).toUcs4()) {
    if (c >= 0x20 && c < 0x7F) {
      r += static_cast<char>(c);
    } else {
      // Room for the longest result: two characters of prefix, at most eight hex digits and the
      // terminator.
      char b[16];
      std::snprintf(b, sizeof b, "\\u%04X", static_cast<unsigned>(c));
      r += b;
    }
  }
  return r;
}

Passo nota(char c, long long d) { return {QChar(c), d}; }
Passo pausa(long long d) { return {std::nullopt, d}; }

// An empty passos means that the text must give no song at all, not a song with an empty sequence.
struct CasoLinha {
  const char* texto;  // UTF-8 file text
  std::vector<Passo> passos;
  friend void PrintTo(const CasoLinha& c, std::ostream* os) { *os << escapar(c.texto); }
};

class MusicaLinhas : public ::testing::TestWithParam<CasoLinha> {};

TEST_P(MusicaLinhas, DaOsPassosEsperados) {
  const auto& caso = GetParam();
  const auto m = _ler_musica(decodificar(caso.texto), "x.txt");
  if (caso.passos.empty()) {
    EXPECT_FALSE(m.has_value());
  } else {
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->seq, caso.passos);
  }
}

// A line that breaks a rule is dropped alone, and the song exists if some other line gives a step.
// Fields after the second are ignored, which is why "Z 1\fX 2" gives just Z for 1: the form feed
// separates fields, so X and 2 are the third and fourth. An underscore counts only singly between
// digits: 1_000 is 1000, but 1__000, _100 and 100_ are refused.
INSTANTIATE_TEST_SUITE_P(
    Regras, MusicaLinhas,
    ::testing::Values(CasoLinha{"Z 400", {nota('Z', 400)}}, CasoLinha{"Z 400 quarter", {nota('Z', 400)}},
                      CasoLinha{"z 400", {nota('Z', 400)}}, CasoLinha{"  \tU\t\t 250  ", {nota('U', 250)}},
                      CasoLinha{"2 100\n7 100", {nota('2', 100), nota('7', 100)}}, CasoLinha{"Z", {}},
                      CasoLinha{"pausa", {}}, CasoLinha{"Z 0", {}}, CasoLinha{"Z -5", {}}, CasoLinha{"Z 400ms", {}},
                      CasoLinha{"Z 1.5", {}}, CasoLinha{"Z 0x10", {}}, CasoLinha{"Z 1e3", {}}, CasoLinha{"Z -0", {}},
                      CasoLinha{"Z +", {}}, CasoLinha{"A 300\nK 200\nZZ 100", {}}, CasoLinha{"pausa 200", {pausa(200)}},
                      CasoLinha{"PAUSA 200", {pausa(200)}}, CasoLinha{"Pausa 200", {pausa(200)}},
                      CasoLinha{"P 200", {}}, CasoLinha{"Z +0400", {nota('Z', 400)}},
                      CasoLinha{"Z 1_000", {nota('Z', 1000)}}, CasoLinha{"Z 1__000\nZ _100\nZ 100_\nZ +_1", {}},
                      // Arabic-Indic and fullwidth digits, mixed with ASCII ones.
                      CasoLinha{"Z \u0664\u0660\u0660", {nota('Z', 400)}}, CasoLinha{"Z 1\uFF12", {nota('Z', 12)}},
                      // A digit outside the BMP (mathematical bold 5).
                      CasoLinha{"Z \U0001D7D3", {nota('Z', 5)}},
                      // Superscript and circled digits are digits but not decimal ones.
                      CasoLinha{"Z \u00B2\nZ \u2460", {}},
                      // Unicode white space separates fields and is trimmed; a zero-width space does not.
                      CasoLinha{"\u3000Z\u00A0400\u2003", {nota('Z', 400)}}, CasoLinha{"Z\u200B400", {}},
                      // Long s is an S in upper case.
                      CasoLinha{"\u017F 90", {nota('S', 90)}},
                      CasoLinha{"# Z 400\n   # X 300\n\n#nome: X\nC 10", {nota('C', 10)}},
                      // CR, LF and CR LF each end a line; a form feed does not.
                      CasoLinha{"Z 1\rX 2\r\nC 3\nV 4", {nota('Z', 1), nota('X', 2), nota('C', 3), nota('V', 4)}},
                      CasoLinha{"Z 1\fX 2", {nota('Z', 1)}},
                      // A title line is never a step.
                      CasoLinha{"nome: 400\nnome 400", {}},
                      // A byte-order mark stays part of the first line.
                      CasoLinha{"\uFEFFZ 400\nX 300", {nota('X', 300)}},
                      CasoLinha{"Z 99999999999999999999999", {nota('Z', std::numeric_limits<long long>::max())}}));

struct CasoTitulo {
  const char* texto;
  const char* titulo;
  friend void PrintTo(const CasoTitulo& c, std::ostream* os) { *os << escapar(c.texto); }
};

class MusicaTitulos : public ::testing::TestWithParam<CasoTitulo> {};

TEST_P(MusicaTitulos, DaOTituloEsperado) {
  // The added step is needed because a text without steps gives no song, and so no title to
  // compare.
  const auto m = _ler_musica(decodificar(GetParam().texto) + "\nZ 100", "brilha_estrelinha.txt");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->nome, QString::fromUtf8(GetParam().titulo));
  EXPECT_EQ(m->arquivo, "brilha_estrelinha.txt");
}

// The last title that is not blank wins: Ode, then Hino, then a blank one leaves Hino. A space
// before the colon, a leading # or a byte-order mark stops the line from being a title, and the
// name made from the file stands.
INSTANTIATE_TEST_SUITE_P(
    Regras, MusicaTitulos,
    ::testing::Values(CasoTitulo{"", "brilha estrelinha"}, CasoTitulo{"Nome:   Ode", "Ode"},
                      CasoTitulo{"nome:Ode", "Ode"}, CasoTitulo{"NOME: Título da música", "Título da música"},
                      CasoTitulo{"nome : Ode", "brilha estrelinha"}, CasoTitulo{"nome:", "brilha estrelinha"},
                      CasoTitulo{"nome: Ode\nnome: Hino\nnome:   ", "Hino"}, CasoTitulo{"  nome: Ode  X  ", "Ode  X"},
                      CasoTitulo{"#nome: X", "brilha estrelinha"},
                      CasoTitulo{"\xEF\xBB\xBFnome: X", "brilha estrelinha"}));

// Underscores become spaces and the ends are trimmed, but inner runs stay: "Hino_  nacional" keeps
// three spaces. When nothing would be left, as with "_.txt", the whole file name is the title.
TEST(MusicaTituloPadrao, VemDoNomeDoArquivo) {
  EXPECT_EQ(_titulo_padrao("brilha_estrelinha.txt"), "brilha estrelinha");
  EXPECT_EQ(_titulo_padrao("_.txt"), "_.txt");
  EXPECT_EQ(_titulo_padrao(".txt"), ".txt");
  EXPECT_EQ(_titulo_padrao("...txt"), "...txt");
  EXPECT_EQ(_titulo_padrao("a.b.TXT"), "a.b");
  EXPECT_EQ(_titulo_padrao(" __Hino_  nacional_.txt"), "Hino   nacional");
}

// Zero and negative numbers are valid results at this level; it is the line rule that refuses
// them, as the cases "Z 0" and "Z -5" show. For a huge negative number just the sign is checked,
// so the lower limit is not fixed here.
TEST(MusicaDuracao, SaturaNosLimites) {
  EXPECT_EQ(_ler_duracao(u"9223372036854775807"), std::numeric_limits<long long>::max());
  EXPECT_EQ(_ler_duracao(u"9223372036854775808"), std::numeric_limits<long long>::max());
  EXPECT_LT(*_ler_duracao(u"-99999999999999999999"), 0);
  EXPECT_EQ(_ler_duracao(u"-0"), 0);
  EXPECT_EQ(_ler_duracao(u"007"), 7);
  EXPECT_EQ(_ler_duracao(u""), std::nullopt);
  EXPECT_EQ(_ler_duracao(u"--1"), std::nullopt);
  EXPECT_EQ(_ler_duracao(u"\uFF0B1"), std::nullopt);  // fullwidth plus is no sign
}

// Each test gets its own temporary folder, deleted with the fixture. SetUp makes the "musicas"
// folder first, since opening a file for writing does not create its parent.
class MusicaPasta : public ::testing::Test {
 protected:
  // Opening with WriteOnly empties an existing file, so a second call with the same name replaces
  // its content. The bytes are on disk on return, because QFile closes when it goes out of scope.
  void escrever(const QString& nome, const QByteArray& bytes) {
    QFile f(dir.filePath("musicas/" + nome));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QString pasta() const { return dir.filePath("musicas"); }
  std::vector<QString> arquivos() const {
    std::vector<QString> r;
    for (const auto& m : carregar_musicas_de(pasta())) r.push_back(m.arquivo);
    return r;
  }
  void SetUp() override { ASSERT_TRUE(QDir(dir.path()).mkdir("musicas")); }

  QTemporaryDir dir;
};

TEST_F(MusicaPasta, SemPastaOuComUmArquivoNoLugarDaPastaNaoHaMusicas) {
  EXPECT_TRUE(carregar_musicas_de(dir.filePath("nenhuma")).empty());
  QFile f(dir.filePath("arquivo"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The content is a valid song, so an empty result can come only from the path not being a
  // folder. Closing before the read makes sure the bytes are written out.
  f.write("Z 400\n");
  f.close();
  EXPECT_TRUE(carregar_musicas_de(dir.filePath("arquivo")).empty());
  EXPECT_TRUE(carregar_musicas_de(pasta()).empty());
}

TEST_F(MusicaPasta, SoArquivosTxtRegularesEmOrdemDeCodigo) {
  escrever("abc.txt", "Z 100");
  escrever("Zeca.txt", "Z 100");
  escrever("Hino.TXT", "Z 100");
  escrever("b.Txt", "Z 100");
  escrever("\xC3\xA9.txt", "Z 100");          // é, U+00E9
  escrever("\xEF\xBD\x81.txt", "Z 100");      // fullwidth a, U+FF41
  escrever("\xF0\x9F\x8E\xB5.txt", "Z 100");  // U+1F3B5, after U+FF41 by code point
  escrever("leia.md", "Z 100");
  escrever("txt", "Z 100");
  // A folder is left out even when its name ends in .txt, and the song inside "sub" shows that
  // subfolders are not searched.
  ASSERT_TRUE(QDir(pasta()).mkdir("pasta.txt"));
  ASSERT_TRUE(QDir(pasta()).mkdir("sub"));
  escrever("sub/dentro.txt", "Z 100");
  // Order is by code point, so capitals precede small letters. Comparing UTF-16 units would put
  // U+1F3B5 before U+FF41, because its first surrogate, D83C, is lower than FF41.
  const std::vector<QString> esperado = {"Hino.TXT",
                                         "Zeca.txt",
                                         "abc.txt",
                                         "b.Txt",
                                         u"\u00E9.txt"_qs,
                                         u"\uFF41.txt"_qs,
                                         QString::fromUtf8("\xF0\x9F\x8E\xB5.txt")};
  EXPECT_EQ(arquivos(), esperado);
}

TEST_F(MusicaPasta, ArquivoQueNaoEhUtf8ValidoFicaDeFora) {
  escrever("a.txt", "Z 100");
  // The valid step before the bad byte does not save the file: one invalid sequence drops it
  // whole.
  escrever("b.txt", "nome: Ruim\nZ 100\n\xFF\n");
  escrever("c.txt", "Z 100\n\xE2\x82");        // cut off at the end
  escrever("d.txt", "Z 100\n\xED\xA0\x80\n");  // an encoded surrogate
  escrever("e.txt", "Z 100\n\xC0\xAF\n");      // an overlong form
  escrever("f.txt", "nome: Canção\nZ 100\n");
  // Valid UTF-8, yet left out: A and K are not playable keys, so no step remains.
  escrever("g.txt", "# só comentário\nnome: Só título\nA 300\nK 200\n");
  escrever("h.txt", "# \xEF\xBF\xBE \xF4\x8F\xBF\xBF\nX 100\n");  // noncharacters are valid UTF-8
  const std::vector<QString> esperado = {"a.txt", "f.txt", "h.txt"};
  EXPECT_EQ(arquivos(), esperado);
  EXPECT_EQ(carregar_musicas_de(pasta())[1].nome, u"Canção"_qs);
}

TEST_F(MusicaPasta, TitulosIguaisAparecemOsDoisEBomMantemOTituloPadrao) {
  escrever("um.txt", "nome: Ode\nZ 400\r\npausa 200\r\n");
  escrever("dois.txt", "nome: Ode\nX 300\n");
  escrever("tres_bom.txt", "\xEF\xBB\xBFnome: X\nZ 400\n");
  // The list follows file names, not titles: dois, tres_bom, um. Both songs called Ode therefore
  // stay, with tres_bom between them.
  const auto ms = carregar_musicas_de(pasta());
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_EQ(ms[0].arquivo, "dois.txt");
  EXPECT_EQ(ms[0].nome, "Ode");
  EXPECT_EQ(ms[1].arquivo, "tres_bom.txt");
  EXPECT_EQ(ms[1].nome, "tres bom");
  EXPECT_EQ(ms[2].nome, "Ode");
  EXPECT_EQ(ms[2].seq, (std::vector<Passo>{nota('Z', 400), pausa(200)}));
}

TEST_F(MusicaPasta, CadaChamadaLeDeNovo) {
  escrever("a.txt", "Z 100");
  EXPECT_EQ(carregar_musicas_de(pasta()).size(), 1u);
  escrever("b.txt", "X 100");
  // The new text has no step, so a.txt leaves the list as b.txt enters it. The count stays at 1,
  // and the file name is what proves the second read.
  escrever("a.txt", "nada");
  const auto ms = carregar_musicas_de(pasta());
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].arquivo, "b.txt");
}

}  // namespace
}  // namespace quorvi

namespace quorvi {
namespace {

// QUORVI_SOURCE_DIR has to be a string literal, as it is joined to the path at compile time.
// Adding or removing a song in that folder means updating the count and perhaps the indexes. Since
// bad lines are dropped silently, the minimum length catches a song that loads but has lost most
// of its steps.
TEST(MusicaDoProjeto, AsMusicasQueAcompanhamOProgramaCarregam) {
  const auto ms = carregar_musicas_de(QStringLiteral(QUORVI_SOURCE_DIR "/assets/musicas"));
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_EQ(ms[0].arquivo, "brilha_estrelinha.txt");
  EXPECT_EQ(ms[0].nome, "Brilha, Brilha Estrelinha");
  EXPECT_EQ(ms[1].nome, u"Frei João (Frère Jacques)"_qs);
  EXPECT_EQ(ms[2].nome, u"Ode à Alegria (Beethoven)"_qs);
  for (const auto& m : ms) EXPECT_GT(m.seq.size(), 20u) << m.arquivo.toStdString();
}

}  // namespace
}  // namespace quorvi

// Pages given back are only those wholly inside the range: the bytes a neighbour still needs on a
// page the range only touches stay as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "base/paginas.h"

namespace quorvi {
namespace {

TEST(Paginas, OnlyWholePagesInsideTheRangeGoBack) {
  const auto pagina = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t tamanho = 5 * pagina + 100;  // the last page is only partly used
  Paginas p = Paginas::anonimas(tamanho);
  ASSERT_EQ(p.tamanho(), tamanho);
  auto encher = [&] { std::memset(p.dados(), 0x5a, tamanho); };
  auto intactos = [&](std::size_t de, std::size_t ate) {
    for (std::size_t i = de; i < ate; ++i) {
      if (static_cast<unsigned char>(p.dados()[i]) != 0x5a) return false;
    }
    return true;
  };
  auto zerados = [&](std::size_t de, std::size_t ate) {
    for (std::size_t i = de; i < ate; ++i) {
      if (p.dados()[i] != 0) return false;
    }
    return true;
  };

  encher();
  p.devolver(100, 3 * pagina + 50);  // touches page 0 and page 3, holds pages 1 and 2
  EXPECT_TRUE(intactos(0, pagina));
  EXPECT_TRUE(zerados(pagina, 3 * pagina));
  EXPECT_TRUE(intactos(3 * pagina, tamanho));

  encher();
  p.devolver(pagina, 2 * pagina);  // exactly one page
  EXPECT_TRUE(intactos(0, pagina));
  EXPECT_TRUE(zerados(pagina, 2 * pagina));
  EXPECT_TRUE(intactos(2 * pagina, tamanho));

  encher();
  p.devolver(4 * pagina + 10, tamanho);  // up to the end: the partly used last page is all ours
  EXPECT_TRUE(intactos(0, 5 * pagina));
  EXPECT_TRUE(zerados(5 * pagina, tamanho));

  encher();
  p.devolver(10, pagina - 10);          // inside one page: nothing goes back
  p.devolver(3 * pagina, tamanho + 1);  // past the end: refused
  EXPECT_TRUE(intactos(0, tamanho));
}

}  // namespace
}  // namespace quorvi

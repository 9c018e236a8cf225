/*
 * Gets large buffers from mmap, zeroed or over a file, and tells the kernel through madvise which
 * pages are about to be written and which are done with. Both factories hand back an object that
 * alone owns its region, and a move passes that ownership on. The two hints round in opposite
 * directions: preparing grows outwards to whole pages, giving back shrinks inwards. On Windows the
 * buffer is a heap array and both hints do nothing.
 */
#include "base/paginas.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quorvi {

namespace {

#ifndef _WIN32
std::size_t tamanho_pagina() {
  static const auto pagina = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return pagina;
}
#endif

}  // namespace

void preparar_escrita(void* p, std::size_t n) {
#if !defined(_WIN32) && defined(MADV_POPULATE_WRITE)
  if (n == 0) return;
  const std::size_t pagina = tamanho_pagina();
  // madvise wants a page-aligned start, so the range grows downwards: with 4096-byte pages, p at
  // 10000 and n of 100 become 8192 and 1908 bytes.
  char* inicio = static_cast<char*>(p) - reinterpret_cast<std::uintptr_t>(p) % pagina;
  // Older kernels refuse the advice; the pages then fault in one by one as before.
  ::madvise(inicio, static_cast<std::size_t>(static_cast<char*>(p) + n - inicio), MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

Paginas Paginas::anonimas(std::size_t n) {
  Paginas p;
  p._tamanho = n;
  // mmap refuses a length of zero, so an empty buffer keeps its null pointer.
  if (n == 0) return p;
#ifndef _WIN32
  void* m = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  p._dados = static_cast<char*>(m);
  p._mapeado = true;
#else
  p._copia = std::make_unique<char[]>(n);
  p._dados = p._copia.get();
#endif
  return p;
}

Paginas Paginas::do_arquivo(int fd, std::size_t n) {
  Paginas p;
  p._tamanho = n;
  if (n == 0) return p;
#ifndef _WIN32
#ifdef MAP_POPULATE
  constexpr int opcoes = MAP_PRIVATE | MAP_POPULATE;  // read it all now, in one go
#else
  constexpr int opcoes = MAP_PRIVATE;
#endif
  if (void* m = ::mmap(nullptr, n, PROT_READ, opcoes, fd, 0); m != MAP_FAILED) {
    p._dados = static_cast<char*>(m);
    p._mapeado = true;
    return p;
  }
  // Not mappable (a pipe, some file systems): read into pages of our own.
  p = anonimas(n);
  std::size_t lido = 0;
  while (lido < n) {
    const ssize_t k = ::read(fd, p._dados + lido, n - lido);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) throw std::system_error(errno, std::generic_category());
    if (k == 0) break;  // cut short since its size was taken
    lido += static_cast<std::size_t>(k);
  }
  p._tamanho = lido;
  return p;
#else
  (void)fd;
  throw std::system_error(ENOSYS, std::generic_category());
#endif
}

Paginas::~Paginas() {
#ifndef _WIN32
  if (_mapeado) ::munmap(_dados, _tamanho);
#endif
}

// The source ends null and unmapped, so its destructor frees nothing.
Paginas::Paginas(Paginas&& outro) noexcept
    : _dados(std::exchange(outro._dados, nullptr)),
      _tamanho(std::exchange(outro._tamanho, 0)),
      _mapeado(std::exchange(outro._mapeado, false)),
      _copia(std::move(outro._copia)) {}

Paginas& Paginas::operator=(Paginas&& outro) noexcept {
  if (this != &outro) {
    // velho takes the old region and frees it on leaving this block; without the self check it
    // would free the very buffer being kept.
    Paginas velho(std::move(*this));
    _dados = std::exchange(outro._dados, nullptr);
    _tamanho = std::exchange(outro._tamanho, 0);
    _mapeado = std::exchange(outro._mapeado, false);
    _copia = std::move(outro._copia);
  }
  return *this;
}

void Paginas::preparar(std::size_t inicio, std::size_t fim) {
  if (_mapeado && inicio < fim && fim <= _tamanho) preparar_escrita(_dados + inicio, fim - inicio);
}

void Paginas::devolver(std::size_t inicio, std::size_t fim) {
#ifndef _WIN32
  if (!_mapeado || fim > _tamanho || inicio >= fim) return;
  const std::size_t pagina = tamanho_pagina();
  // With 4096-byte pages, [5000, 13000) gives back only 8192 to 12288, and [5000, 6000) gives de
  // above ate, so nothing.
  const std::size_t de = (inicio + pagina - 1) / pagina * pagina;
  const std::size_t ate = fim == _tamanho ? fim : fim / pagina * pagina;  // the last page is all ours
  if (de < ate) ::madvise(_dados + de, ate - de, MADV_DONTNEED);
#else
  (void)inicio;
  (void)fim;
#endif
}

}  // namespace quorvi

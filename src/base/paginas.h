// A large buffer in whole pages that gives its pages back to the system as soon as a range of it
// has been consumed, so a buffer read front to back never counts whole in the process's memory.
#pragma once

#include <cstddef>
#include <memory>

namespace quorvi {

// Sets up the pages under [p, p + n) of memory of this process for writing in one go, rather than
// one fault per page; nothing happens where the system cannot.
void preparar_escrita(void* p, std::size_t n);

class Paginas {
 public:
  Paginas() = default;
  // n zeroed bytes. Throws std::bad_alloc.
  static Paginas anonimas(std::size_t n);
  // The whole file open at fd, mapped read-only where the system allows it (then its bytes must
  // not be written), read at once. Throws std::system_error with the system's error.
  static Paginas do_arquivo(int fd, std::size_t n);
  ~Paginas();
  Paginas(Paginas&& outro) noexcept;
  Paginas& operator=(Paginas&& outro) noexcept;
  Paginas(const Paginas&) = delete;
  Paginas& operator=(const Paginas&) = delete;

  char* dados() { return _dados; }
  const char* dados() const { return _dados; }
  std::size_t tamanho() const { return _tamanho; }

  // Sets up the pages of [inicio, fim) for writing in one go, rather than one fault per page.
  void preparar(std::size_t inicio, std::size_t fim);

  // Gives back the whole pages inside [inicio, fim); their bytes are not to be read afterwards.
  // Pages that the range only touches stay, since a neighbour may still need their other bytes.
  void devolver(std::size_t inicio, std::size_t fim);

 private:
  char* _dados = nullptr;
  std::size_t _tamanho = 0;
  bool _mapeado = false;  // else owned by _copia
  std::unique_ptr<char[]> _copia;
};

}  // namespace quorvi

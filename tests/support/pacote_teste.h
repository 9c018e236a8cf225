// Small sample packs made in memory for the loader's tests: WAVs written by libsndfile, zipped by
// libzip, encrypted under the build key.
#pragma once

#include <sndfile.h>
#include <zip.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvi::teste {

// A file in memory. The callbacks below get it as their user pointer, and reads, writes and seeks
// move one shared pos, as with a file descriptor.
struct Buffer {
  std::string dados;
  sf_count_t pos = 0;
};

inline sf_count_t b_len(void* u) { return static_cast<sf_count_t>(static_cast<Buffer*>(u)->dados.size()); }
inline sf_count_t b_seek(sf_count_t off, int whence, void* u) {
  auto* b = static_cast<Buffer*>(u);
  // SEEK_END counts from the current size, so with 100 bytes held an offset of -4 gives position
  // 96.
  b->pos = whence == SEEK_SET   ? off
           : whence == SEEK_CUR ? b->pos + off
                                : static_cast<sf_count_t>(b->dados.size()) + off;
  return b->pos;
}
inline sf_count_t b_read(void* p, sf_count_t n, void* u) {
  auto* b = static_cast<Buffer*>(u);
  // Cut to what is left: with 10 bytes and pos 8, a request for 4 gives 2. A pos beyond the end
  // makes the difference negative, and the outer max turns that into 0, read as end of file.
  const sf_count_t k =
      std::max<sf_count_t>(0, std::min<sf_count_t>(n, static_cast<sf_count_t>(b->dados.size()) - b->pos));
  std::memcpy(p, b->dados.data() + b->pos, static_cast<std::size_t>(k));
  b->pos += k;
  return k;
}
inline sf_count_t b_write(const void* p, sf_count_t n, void* u) {
  auto* b = static_cast<Buffer*>(u);
  const auto fim = static_cast<std::size_t>(b->pos + n);
  // Grows but never shrinks: libsndfile goes back to offset 0 to rewrite the header, and the
  // samples after it must stay.
  if (b->dados.size() < fim) b->dados.resize(fim);
  std::memcpy(b->dados.data() + b->pos, p, static_cast<std::size_t>(n));
  b->pos += n;
  return n;
}
inline sf_count_t b_tell(void* u) { return static_cast<Buffer*>(u)->pos; }

// A WAV file's bytes; amostras are interleaved frames of `canais` channels.
inline std::string wav(const std::vector<float>& amostras, int canais, int taxa, int formato = SF_FORMAT_PCM_16) {
  SF_VIRTUAL_IO vio{b_len, b_seek, b_read, b_write, b_tell};
  Buffer b;
  SF_INFO info{};
  info.samplerate = taxa;
  info.channels = canais;
  info.format = SF_FORMAT_WAV | formato;
  SNDFILE* f = sf_open_virtual(&vio, SFM_WRITE, &info, &b);
  if (!f) throw std::runtime_error(sf_strerror(nullptr));
  // The count is in frames, not floats: 8 floats in 2 channels are 4 frames.
  sf_writef_float(f, amostras.data(), static_cast<sf_count_t>(amostras.size() / static_cast<std::size_t>(canais)));
  // The close must come before dados is read, since it completes the header with the final
  // lengths.
  sf_close(f);
  return b.dados;
}

// Frames of a sine per channel (channel c at frequencia * (c + 1)).
inline std::vector<float> seno(std::size_t quadros, int canais, int taxa, double frequencia, double amplitude = 0.5) {
  std::vector<float> v(quadros * static_cast<std::size_t>(canais));
  for (std::size_t i = 0; i < quadros; ++i) {
    for (int c = 0; c < canais; ++c) {
      // Frame i starts at i * canais: with 2 channels, channel 1 of frame 3 lands at index 7.
      v[i * static_cast<std::size_t>(canais) + static_cast<std::size_t>(c)] =
          static_cast<float>(amplitude * std::sin(2 * M_PI * frequencia * (c + 1) * static_cast<double>(i) / taxa));
    }
  }
  return v;
}

struct EntradaZip {
  std::string nome;  // a name ending in "/" is a folder entry
  std::string dados;
};

// A ZIP archive's bytes, entries in the order given.
inline std::string zip(const std::vector<EntradaZip>& entradas, zip_int32_t metodo = ZIP_CM_DEFLATE) {
  // libzip writes nothing for an archive without entries: the empty archive is its end record alone.
  if (entradas.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  zip_error_t erro;
  zip_error_init(&erro);
  zip_source_t* fonte = zip_source_buffer_create(nullptr, 0, 0, &erro);
  // zip_close gives up the archive's reference to the source. This extra one keeps the finished
  // bytes readable afterwards, until zip_source_free below.
  zip_source_keep(fonte);
  zip_t* z = zip_open_from_source(fonte, ZIP_TRUNCATE, &erro);
  if (!z) throw std::runtime_error("zip_open_from_source");
  for (const auto& e : entradas) {
    if (!e.nome.empty() && e.nome.back() == '/') {
      // libzip puts the final slash back, so "sons/" is passed as "sons" and still stored as a
      // folder.
      zip_dir_add(z, e.nome.substr(0, e.nome.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // With 0 as the last argument libzip neither copies nor frees the bytes. It reads them at
    // zip_close, so entradas must stay unchanged until then.
    zip_source_t* s = zip_source_buffer(z, e.dados.data(), e.dados.size(), 0);
    const zip_int64_t i = zip_file_add(z, e.nome.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (i < 0) throw std::runtime_error(zip_strerror(z));
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), metodo, 0);
  }
  // Compression and writing happen here, so a bad entry may be reported only now.
  if (zip_close(z) != 0) throw std::runtime_error(zip_strerror(z));
  zip_source_open(fonte);
  zip_source_seek(fonte, 0, SEEK_END);
  const zip_int64_t tamanho = zip_source_tell(fonte);
  zip_source_seek(fonte, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(tamanho), '\0');
  zip_source_read(fonte, bytes.data(), static_cast<zip_uint64_t>(tamanho));
  zip_source_close(fonte);
  zip_source_free(fonte);
  zip_error_fini(&erro);
  return bytes;
}

inline void gravar(const std::string& caminho, const std::string& dados) {
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  f.write(dados.data(), static_cast<std::streamsize>(dados.size()));
  // Catches a failed open too: writing to a stream that is not open sets its fail state.
  if (!f) throw std::runtime_error("não foi possível gravar " + caminho);
}

}  // namespace quorvi::teste

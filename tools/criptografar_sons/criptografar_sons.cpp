// Builds the sample pack: every .wav file of a folder goes into a ZIP archive (entry <name>.wav),
// and the archive is written as one token under the program's built-in key.
//
//   criptografar_sons <folder of WAV files> <sons.dat>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/constantes.h"
#include "crypto/fernet.h"

namespace fs = std::filesystem;

namespace {

bool eh_wav(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".wav";
}

std::string ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("não foi possível ler " + p.string());
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string arquivo_zip(const std::vector<std::pair<std::string, std::string>>& entradas) {
  zip_error_t erro;
  zip_error_init(&erro);
  zip_source_t* fonte = zip_source_buffer_create(nullptr, 0, 0, &erro);
  if (!fonte) throw std::runtime_error(zip_error_strerror(&erro));
  zip_source_keep(fonte);
  zip_t* z = zip_open_from_source(fonte, ZIP_TRUNCATE, &erro);
  if (!z) throw std::runtime_error(zip_error_strerror(&erro));
  for (const auto& [nome, dados] : entradas) {
    zip_source_t* s = zip_source_buffer(z, dados.data(), dados.size(), 0);
    const zip_int64_t i = s ? zip_file_add(z, nome.c_str(), s, ZIP_FL_ENC_UTF_8) : -1;
    if (i < 0) throw std::runtime_error(zip_strerror(z));
    // Stored, not deflated: 16-bit audio shrinks by only about a sixth, while inflating it would
    // be the slowest part of loading the pack.
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  }
  if (zip_close(z) != 0) throw std::runtime_error(zip_strerror(z));
  std::string bytes;
  if (zip_source_open(fonte) == 0) {
    zip_source_seek(fonte, 0, SEEK_END);
    const zip_int64_t tamanho = zip_source_tell(fonte);
    zip_source_seek(fonte, 0, SEEK_SET);
    bytes.resize(static_cast<std::size_t>(std::max<zip_int64_t>(tamanho, 0)));
    if (zip_source_read(fonte, bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size())) {
      throw std::runtime_error("falha ao ler o arquivo ZIP montado");
    }
    zip_source_close(fonte);
  }
  zip_source_free(fonte);
  zip_error_fini(&erro);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: %s <pasta com os .wav> <sons.dat>\n", argv[0]);
    return 2;
  }
  try {
    const fs::path pasta = argv[1];
    const fs::path destino = argv[2];
    std::vector<fs::path> arquivos;
    for (const auto& e : fs::directory_iterator(pasta)) {
      if (e.is_regular_file() && eh_wav(e.path())) arquivos.push_back(e.path());
    }
    std::sort(arquivos.begin(), arquivos.end());
    if (arquivos.empty()) throw std::runtime_error("nenhum .wav em " + pasta.string());
    std::vector<std::pair<std::string, std::string>> entradas;
    entradas.reserve(arquivos.size());
    for (const auto& p : arquivos) entradas.emplace_back(p.filename().string(), ler(p));

    const std::string token = quorvi::_fernet().encrypt(arquivo_zip(entradas));
    // Written beside the target and renamed over it, so a stopped build leaves no half pack.
    fs::path temporario = destino;
    temporario += ".tmp";
    {
      std::ofstream f(temporario, std::ios::binary | std::ios::trunc);
      f.write(token.data(), static_cast<std::streamsize>(token.size()));
      f.close();
      if (!f) throw std::runtime_error("não foi possível gravar " + temporario.string());
    }
    fs::rename(temporario, destino);
    std::printf("criptografar_sons: %zu amostras em %s (%zu bytes)\n", arquivos.size(), destino.string().c_str(),
                token.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "criptografar_sons: %s\n", e.what());
    return 1;
  }
  return 0;
}

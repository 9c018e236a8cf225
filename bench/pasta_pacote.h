// The pack folder a benchmark loads from: its first argument when that is not a flag, else the
// build's bin/ (beside quorvi-piano). The other arguments are left in `resto` for Google Benchmark.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "settings/configuracao.h"

namespace quorvi {

inline std::string pasta_do_pacote(int argc, char** argv, std::vector<char*>& resto) {
  resto = {argv[0]};
  int primeiro = 1;
  std::string pasta;
  if (argc > 1 && argv[1][0] != '-') {
    pasta = argv[1];
    primeiro = 2;
  } else {
    pasta = (std::filesystem::path(obter_pasta_base()).parent_path() / "bin").string();
  }
  for (int i = primeiro; i < argc; ++i) resto.push_back(argv[i]);
  return pasta;
}

}  // namespace quorvi

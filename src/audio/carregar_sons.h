// The encrypted sample pack "sons.dat" beside the executable.
#pragma once

#include <string>
#include <string_view>

#include "audio/conjunto_sons.h"

namespace quorvi {

// Loads and decrypts the pack from the base folder. Throws std::runtime_error with the user's message.
ConjuntoSons carregar_sons();

}  // namespace quorvi

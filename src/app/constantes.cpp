/*
 * Builds one shared Fernet cipher from the build's key, on first use.
 */
#include "app/constantes.h"

#include "crypto/fernet.h"

namespace quorvi {

const Fernet& _fernet() {
  static const Fernet cifra(build::CHAVE_CRIPTOGRAFIA);
  return cifra;
}

}  // namespace quorvi

/* Speaks each argument through libspeechd, cancelling in between, as a screen-reader client does;
 * reaches the server named by SPEECHD_ADDRESS. Exit code 0 when every call succeeded. */
#include <libspeechd.h>
#include <stdio.h>

int main(int argc, char** argv) {
  char* erro = NULL;
  SPDConnection* c = spd_open2("quorvi-e2e", "fala", NULL, SPD_MODE_SINGLE, NULL, 0, &erro);
  if (!c) {
    fprintf(stderr, "spd_open2: %s\n", erro ? erro : "?");
    return 2;
  }
  int falhas = 0;
  for (int i = 1; i < argc; i++) {
    if (spd_cancel(c)) falhas++;
    if (spd_say(c, SPD_TEXT, argv[i]) < 0) falhas++;
  }
  spd_close(c);
  return falhas ? 1 : 0;
}

/* A MIDI keyboard for the end-to-end tests: one JACK MIDI output port whose messages come from
 * stdin, one per line as "status data1 data2" (decimal or 0x hex). Each message goes out in the
 * next process cycle, in the order read. Reports on stdout:
 *   "pronto <full port name>"      once the port exists and the client runs
 *   "conectado <other port>"       whenever something connects to the port
 *   "enviado <n>"                  after the n-th message has left in a process cycle
 * Ends at the end of stdin, after the queue has drained. */
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static jack_client_t* cliente;
static jack_port_t* porta;
static jack_ringbuffer_t* fila;
static atomic_long enviados;

static int processar(jack_nframes_t nframes, void* arg) {
  (void)arg;
  void* buf = jack_port_get_buffer(porta, nframes);
  jack_midi_clear_buffer(buf);
  unsigned char msg[3];
  jack_nframes_t t = 0;
  while (jack_ringbuffer_read_space(fila) >= sizeof msg && t < nframes) {
    jack_ringbuffer_read(fila, (char*)msg, sizeof msg);
    size_t len = (msg[0] & 0xF0) == 0xC0 || (msg[0] & 0xF0) == 0xD0 ? 2 : 3;
    jack_midi_event_write(buf, t++, msg, len);
    atomic_fetch_add(&enviados, 1);
  }
  return 0;
}

static void ao_conectar(jack_port_id_t a, jack_port_id_t b, int conectou, void* arg) {
  (void)arg;
  if (!conectou) return;
  jack_port_t *pa = jack_port_by_id(cliente, a), *pb = jack_port_by_id(cliente, b);
  if (pa == porta && pb)
    printf("conectado %s\n", jack_port_name(pb));
  else if (pb == porta && pa)
    printf("conectado %s\n", jack_port_name(pa));
  fflush(stdout);
}

int main(int argc, char** argv) {
  const char* nome = argc > 1 ? argv[1] : "teclado_teste";
  const char* nome_porta = argc > 2 ? argv[2] : "saida";
  jack_status_t st;
  cliente = jack_client_open(nome, JackNoStartServer | JackUseExactName, &st);
  if (!cliente) {
    fprintf(stderr, "jack_client_open falhou (0x%x)\n", (unsigned)st);
    return 2;
  }
  fila = jack_ringbuffer_create(3 * 65536);
  porta = jack_port_register(cliente, nome_porta, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (!porta) return 3;
  jack_set_process_callback(cliente, processar, NULL);
  jack_set_port_connect_callback(cliente, ao_conectar, NULL);
  if (jack_activate(cliente)) return 4;
  printf("pronto %s\n", jack_port_name(porta));
  fflush(stdout);

  char linha[256];
  long lidos = 0;
  while (fgets(linha, sizeof linha, stdin)) {
    char *p = linha, *fim;
    unsigned char msg[3] = {0, 0, 0};
    int n = 0;
    for (; n < 3; n++) {
      long v = strtol(p, &fim, 0);
      if (fim == p) break;
      msg[n] = (unsigned char)v;
      p = fim;
    }
    if (n == 0) continue;
    while (jack_ringbuffer_write_space(fila) < sizeof msg) usleep(1000);
    jack_ringbuffer_write(fila, (const char*)msg, sizeof msg);
    lidos++;
    /* Wait for this message to leave, so "enviado" follows each line and its time is known. */
    while (atomic_load(&enviados) < lidos) usleep(200);
    printf("enviado %ld\n", lidos);
    fflush(stdout);
  }
  while (jack_ringbuffer_read_space(fila) > 0) usleep(1000);
  usleep(50000);
  jack_client_close(cliente);
  return 0;
}

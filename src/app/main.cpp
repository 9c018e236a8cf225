// The program's entry: builds the application, the samples, the settings, the engine and the window.
#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QFile>
#include <QMessageBox>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_backend.h"
#include "audio/carregar_sons.h"
#include "audio/dispositivos_saida.h"
#include "audio/piano_player.h"
#include "base/constantes.h"
#include "crypto/fernet.h"
#include "settings/abridor_arquivos.h"
#include "settings/configuracao.h"
#include "ui/piano_app.h"

namespace {

// Every message box the program shows is appended to the file that QUORVI_REGISTRO_CAIXAS names,
// so the end-to-end tests can read what a user would have read.
class RegistroCaixas : public QObject {
 public:
  explicit RegistroCaixas(QString caminho) : _caminho(std::move(caminho)) {}

 protected:
  bool eventFilter(QObject* objeto, QEvent* evento) override {
    if (evento->type() == QEvent::Show) {
      if (auto* caixa = qobject_cast<QMessageBox*>(objeto)) {
        QFile arquivo(_caminho);
        if (arquivo.open(QIODevice::WriteOnly | QIODevice::Append)) {
          arquivo.write((caixa->windowTitle() + "\n" + caixa->text() + "\n---\n").toUtf8());
        }
      }
    }
    return QObject::eventFilter(objeto, evento);
  }

 private:
  QString _caminho;
};

// The message of an error and of every error it wraps.
void descrever(const std::exception& e, std::string& saida) {
  if (!saida.empty()) saida += ": ";
  saida += e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& interno) {
    descrever(interno, saida);
  } catch (...) {
  }
}

QString mensagem_de(const std::exception_ptr& erro) {
  try {
    std::rethrow_exception(erro);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("erro desconhecido");
  }
}

void caixa_critica(const QString& titulo, const QString& frase, const QString& mensagem) {
  QMessageBox::critical(nullptr, titulo, frase + QStringLiteral("\n\n") + mensagem);
}

int executar(int argc, char** argv) {
  // A key from which no cipher can be made ends the program before anything is shown.
  quorvi::_fernet();

  // The pack loads and the audio library starts (which opens no device) on threads of their own
  // while the application is made here; their results and errors are taken in the order of the
  // start-up's steps, so an error of the audio library counts only once the pack has loaded.
  std::future<quorvi::ConjuntoSons> carga =
      std::async(std::launch::async | std::launch::deferred, [] { return quorvi::carregar_sons(); });
#ifdef _WIN32
  // There the audio library's COM set-up belongs to the thread that starts it: this one, later.
  constexpr auto onde_audio = std::launch::deferred;
#else
  constexpr auto onde_audio = std::launch::async | std::launch::deferred;
#endif
  std::future<std::shared_ptr<quorvi::AudioBackend>> inicio_audio =
      std::async(onde_audio, [] { return quorvi::criar_backend_portaudio(); });

  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  // Files (the manual) open through the program's own handler, which learns whether they did.
  quorvi::AbridorArquivos abridor;

  std::unique_ptr<RegistroCaixas> registro;
  if (const QByteArray caminho = qgetenv("QUORVI_REGISTRO_CAIXAS"); !caminho.isEmpty()) {
    registro = std::make_unique<RegistroCaixas>(QString::fromLocal8Bit(caminho));
    app.installEventFilter(registro.get());
  }

  quorvi::ConjuntoSons sons;
  try {
    sons = carga.get();
  } catch (...) {
    caixa_critica(QStringLiteral("Erro ao carregar os sons"),
                  QStringLiteral("Não foi possível carregar os samples do piano:"),
                  mensagem_de(std::current_exception()));
    return 1;
  }

  quorvi::Configuracao config = quorvi::carregar_config();

  const std::shared_ptr<quorvi::AudioBackend> backend = inicio_audio.get();
  const std::optional<int> indice_dispositivo_salvo =
      quorvi::resolver_indice_dispositivo_por_nome(config.dispositivo_saida_nome, *backend);

  std::unique_ptr<quorvi::PianoPlayer> player;
  try {
    player = std::make_unique<quorvi::PianoPlayer>(sons, indice_dispositivo_salvo, config.volume, backend);
  } catch (...) {
    // Once more on the system default, whatever the saved device was; the saved name stays.
    try {
      player = std::make_unique<quorvi::PianoPlayer>(std::move(sons), std::nullopt, config.volume, backend);
    } catch (...) {
      caixa_critica(QStringLiteral("Erro de áudio"), QStringLiteral("Não foi possível iniciar a saída de áudio:"),
                    mensagem_de(std::current_exception()));
      return 1;
    }
  }

  auto* janela = new quorvi::PianoApp(player.get(), &config);
  janela->show();
  const int codigo = app.exec();

  // The process ends at once: worker threads are not joined, so nothing they may still touch
  // (the engine, the window's workers) is torn down under them.
  // Only our own streams are flushed: flushing all of them would wait for the lock of a stream
  // that the speech worker may be reading from a server that does not answer.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(codigo);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return executar(argc, argv);
  } catch (const std::exception& e) {
    std::string descricao;
    descrever(e, descricao);
    std::cerr << descricao << std::endl;
  } catch (...) {
    std::cerr << "erro desconhecido" << std::endl;
  }
  return 1;
}

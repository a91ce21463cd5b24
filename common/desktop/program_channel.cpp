#include "common/desktop/program_channel.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

#include "platform/named_event.h"

namespace desktop {
namespace {

constexpr int kConnectWaitMs = 500;
constexpr int kWriteWaitMs = 1000;
constexpr qsizetype kRecordSize = 12;
// A sender that keeps writing is cut off: no program posts more than a few.
constexpr qsizetype kMaxPendingBytes = 64 * kRecordSize;
constexpr int kEndWaits = 12;
constexpr int kEndWaitMs = 500;

// Connects socket to the program listening as windowClass; false when none
// answers within the wait.
bool ConnectToProgram(QLocalSocket& socket, const std::string& windowClass) {
  const std::string path = ProgramWindowPath(windowClass);
  if (path.empty()) return false;
  socket.connectToServer(QString::fromStdString(path));
  return socket.waitForConnected(kConnectWaitMs);
}

}  // namespace

std::string ProgramWindowPath(const std::string& windowClass) {
  const std::string folder = plat::InstanceDirectory();
  return folder.empty() ? std::string() : folder + "/" + windowClass;
}

void EndRunningPrograms(const std::string& eventName, const std::function<void(int ms)>& sleep) {
  {
    const auto event = plat::NamedEvent::OpenEvent(eventName, plat::EventScope::kOwnInstance);
    if (!event || !event->SetEvent()) return;
  }
  for (int i = 0; i < kEndWaits; ++i) {
    sleep(kEndWaitMs);
    if (!plat::NamedEvent::OpenEvent(eventName, plat::EventScope::kOwnInstance)) return;
  }
}

bool ProgramWindowExists(const std::string& windowClass) {
  QLocalSocket socket;
  return ConnectToProgram(socket, windowClass);
}

bool PostProgramMessage(const std::string& windowClass, std::uint32_t message,
                        std::uint32_t wParam, std::uint32_t lParam) {
  QLocalSocket socket;
  if (!ConnectToProgram(socket, windowClass)) return false;
  QByteArray record(kRecordSize, '\0');
  qToLittleEndian(message, record.data());
  qToLittleEndian(wParam, record.data() + 4);
  qToLittleEndian(lParam, record.data() + 8);
  if (socket.write(record) != record.size()) return false;
  const bool written = socket.bytesToWrite() == 0 || socket.waitForBytesWritten(kWriteWaitMs);
  socket.disconnectFromServer();
  return written;
}

std::unique_ptr<RProgramChannel> RProgramChannel::Listen(const std::string& windowClass,
                                                         Receiver receive) {
  const std::string path = ProgramWindowPath(windowClass);
  if (path.empty()) return nullptr;
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  // A file left by a program that died answers nobody.
  QLocalServer::removeServer(QString::fromStdString(path));
  if (!server->listen(QString::fromStdString(path))) return nullptr;
  return std::unique_ptr<RProgramChannel>(new RProgramChannel(std::move(server), std::move(receive)));
}

RProgramChannel::RProgramChannel(std::unique_ptr<QLocalServer> server, Receiver receive)
    : server_(std::move(server)), receive_(std::move(receive)) {
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] { Accept(); });
}

RProgramChannel::~RProgramChannel() { Close(); }

void RProgramChannel::Close() {
  if (!server_->isListening()) return;
  const QString path = server_->fullServerName();
  server_->close();
  QLocalServer::removeServer(path);
}

void RProgramChannel::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
      if (socket->bytesAvailable() > kMaxPendingBytes) {
        socket->abort();
        return;
      }
      while (socket->bytesAvailable() >= kRecordSize) {
        const QByteArray record = socket->read(kRecordSize);
        const auto message = qFromLittleEndian<std::uint32_t>(record.constData());
        const auto wParam = qFromLittleEndian<std::uint32_t>(record.constData() + 4);
        const auto lParam = qFromLittleEndian<std::uint32_t>(record.constData() + 8);
        // Posted, not sent: the receiver may close the channel, which must
        // not happen under this socket's own handler.
        QMetaObject::invokeMethod(
            server_.get(), [this, message, wParam, lParam] { receive_(message, wParam, lParam); },
            Qt::QueuedConnection);
      }
    });
  }
}

}  // namespace desktop

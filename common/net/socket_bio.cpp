// Socket BIO: recv and send of the socket layer, retry on would-block.
#include "common/net/socket_bio.h"

#include "common/net/open_ssl.h"

namespace {

const RSocketBioTarget& TargetOf(BIO* bio) {
  return *static_cast<const RSocketBioTarget*>(ROpenSSL::Api.BIO_get_data(bio));
}

// A would-block asks the library to repeat the call on the next event.
int Finish(BIO* bio, int n, int retryFlag) {
  if (n == plat::SOCKET_ERROR && plat::WSAGetLastError() == plat::WSAEWOULDBLOCK) {
    ROpenSSL::Api.BIO_set_flags(bio, retryFlag | BIO_FLAGS_SHOULD_RETRY);
  }
  return n;
}

int SocketRead(BIO* bio, char* buffer, int length) {
  ROpenSSL::Api.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  return Finish(bio, plat::recv(TargetOf(bio).socket, buffer, length, 0), BIO_FLAGS_READ);
}

int SocketWrite(BIO* bio, const char* buffer, int length) {
  ROpenSSL::Api.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  const RSocketBioTarget& target = TargetOf(bio);
  const int flags = target.moreFollows ? plat::MSG_MORE_FOLLOWS : 0;
  return Finish(bio, plat::send(target.socket, buffer, length, flags), BIO_FLAGS_WRITE);
}

long SocketControl(BIO*, int command, long, void*) {
  // Bytes leave with each send; nothing else is offered.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

}  // namespace

BIO_METHOD* NewSocketBioMethod() {
  const RSSLApi& api = ROpenSSL::Api;
  const int index = api.BIO_get_new_index();
  if (index == -1) return nullptr;
  BIO_METHOD* method = api.BIO_meth_new(index | BIO_TYPE_SOURCE_SINK, "velto socket");
  if (method == nullptr) return nullptr;
  if (api.BIO_meth_set_read(method, &SocketRead) != 1 ||
      api.BIO_meth_set_write(method, &SocketWrite) != 1 ||
      api.BIO_meth_set_ctrl(method, &SocketControl) != 1) {
    api.BIO_meth_free(method);
    return nullptr;
  }
  return method;
}

BIO* NewSocketBio(BIO_METHOD* method, RSocketBioTarget* target) {
  if (method == nullptr || target == nullptr) return nullptr;
  BIO* bio = ROpenSSL::Api.BIO_new(method);
  if (bio == nullptr) return nullptr;
  ROpenSSL::Api.BIO_set_data(bio, target);
  ROpenSSL::Api.BIO_set_init(bio, 1);
  return bio;
}

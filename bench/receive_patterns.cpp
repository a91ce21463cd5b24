// receive_patterns: moves a given size from a loopback TCP connection into
// a file in several receive patterns, the patterns taking turns round by
// round in a new order each round, and prints each run's wall time and the
// CPU time of the receiving thread (the server's side; a second thread
// sends), then per pattern the median and the range. For choosing how an
// upload receives and writes; the server is not involved.
//
//   receive_patterns DIR ROUNDS MIB PATTERN...
//   build/bin/receive_patterns /tmp 6 1024 recv:512:128 recv:512:128:nosum splice:1024:1024
//
// Patterns:
//   recv:B:W[:nosum|:piecesum]
//                          recv blocks of B KiB into memory, the upload's
//                          checksum (RCRC32) over each block unless nosum,
//                          then write it in pieces of W KiB (the server's
//                          path: recv:512:128); piecesum: the checksum of
//                          each piece right before its write instead
//   ev:B:W[:hot|:nosum]   as the server's event loop: a non-blocking socket
//                          whose read wake waits for B/2 KiB (SO_RCVLOWAT),
//                          receives filling a B KiB block, each full block
//                          checksummed and written in W KiB pieces; hot: on
//                          each wake receive W KiB at a time, each piece
//                          checksummed and written at once, up to B KiB per
//                          wake or until the socket is empty
//   vmsplice:B:W[:nosum]   as recv, but each block's pages go into a pipe
//                          (vmsplice, W KiB at a time) and from it into the
//                          file (splice): the same copy into the page cache,
//                          not through write()
//   splice:P:W[:readback]  splice the socket into a pipe of P KiB and the
//                          pipe into the file in splices of at most W KiB:
//                          the bytes never come to memory of ours; with
//                          readback each spliced range is read back from the
//                          file and checksummed, as an upload that keeps its
//                          checksum would have to
// Each run writes DIR/rp.bin afresh and deletes it afterwards.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/runtime/crc32.h"

namespace {

struct Pattern {
  std::string name;
  bool splice = false;
  bool vmsplice = false;
  long block = 0;  // recv: bytes per receive; splice: the pipe's size
  long piece = 0;  // bytes per write or per splice into the file
  bool sum = true;  // recv: checksum; splice: read back and checksum
  bool pieceSum = false;  // recv: the checksum of each piece right before its write
  bool events = false;  // ev: non-blocking, woken by poll
  bool hot = false;  // ev: receive, sum and write piece by piece
};

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ThreadCpu() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool Parse(const char* text, Pattern* p) {
  p->name = text;
  char kind[16] = {}, flag[16] = {};
  long a = 0, b = 0;
  const int n = std::sscanf(text, "%15[a-z]:%ld:%ld:%15s", kind, &a, &b, flag);
  if (n < 3 || a <= 0 || b <= 0) return false;
  p->splice = std::strcmp(kind, "splice") == 0;
  p->vmsplice = std::strcmp(kind, "vmsplice") == 0;
  p->events = std::strcmp(kind, "ev") == 0;
  p->hot = p->events && n == 4 && std::strcmp(flag, "hot") == 0;
  if (!p->splice && !p->vmsplice && !p->events && std::strcmp(kind, "recv") != 0) return false;
  p->block = a << 10;
  p->piece = b << 10;
  if (p->splice) {
    p->sum = n == 4 && std::strcmp(flag, "readback") == 0;
  } else {
    p->sum = !(n == 4 && std::strcmp(flag, "nosum") == 0);
    p->pieceSum = n == 4 && std::strcmp(flag, "piecesum") == 0;
  }
  return true;
}

// A connected loopback pair: *in the receiving end, *out the sending end.
bool Connect(int* in, int* out) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("listen");
    return false;
  }
  *out = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(*out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    return false;
  }
  *in = accept(listener, nullptr, nullptr);
  close(listener);
  // RP_RCVBUF: a fixed receive buffer (bytes) instead of the kernel's tuning.
  if (const char* size = std::getenv("RP_RCVBUF"); size != nullptr && *in >= 0) {
    const int bytes = std::atoi(size);
    setsockopt(*in, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  return *in >= 0;
}

void Send(int fd, long long size) {
  std::vector<char> chunk(1 << 20, 'x');
  for (long long left = size; left > 0;) {
    const ssize_t n = write(fd, chunk.data(), static_cast<std::size_t>(std::min<long long>(left, 1 << 20)));
    if (n <= 0) break;
    left -= n;
  }
  close(fd);
}

// The block's pages handed to a pipe and spliced from it into the file:
// still one copy into the page cache, but not through write().
bool WriteThroughPipe(const int pipe[2], int file, const char* data, ssize_t n, long piece) {
  for (ssize_t done = 0; done < n;) {
    iovec v{const_cast<char*>(data + done), static_cast<std::size_t>(std::min<ssize_t>(n - done, piece))};
    const ssize_t k = vmsplice(pipe[1], &v, 1, 0);
    if (k <= 0) return false;
    for (ssize_t left = k; left > 0;) {
      const ssize_t w = splice(pipe[0], nullptr, file, nullptr, static_cast<std::size_t>(left), SPLICE_F_MOVE);
      if (w <= 0) return false;
      left -= w;
    }
    done += k;
  }
  return true;
}

long long ReceiveInMemory(int in, int file, const Pattern& p, std::vector<char>& buffer, RCRC32& crc) {
  long long got = 0;
  int pipe[2] = {-1, -1};
  if (p.vmsplice) {
    if (pipe2(pipe, O_CLOEXEC) != 0) return -1;
    if (fcntl(pipe[1], F_SETPIPE_SZ, static_cast<int>(p.piece)) < 0) std::perror("F_SETPIPE_SZ");
  }
  for (;;) {
    const ssize_t n = recv(in, buffer.data(), static_cast<std::size_t>(p.block), MSG_WAITALL);
    if (n <= 0) {
      if (pipe[0] >= 0) {
        close(pipe[0]);
        close(pipe[1]);
      }
      return n < 0 ? -1 : got;
    }
    if (p.sum && !p.pieceSum) crc.Update(buffer.data(), static_cast<std::size_t>(n));
    if (p.vmsplice) {
      if (!WriteThroughPipe(pipe, file, buffer.data(), n, p.piece)) return -1;
      got += n;
      continue;
    }
    for (ssize_t done = 0; done < n;) {
      const auto piece = static_cast<std::size_t>(std::min<ssize_t>(p.piece, n - done));
      if (p.pieceSum) crc.Update(buffer.data() + done, piece);
      const ssize_t w = write(file, buffer.data() + done, piece);
      if (w <= 0) return -1;
      done += w;
    }
    got += n;
  }
}

bool SumAndWrite(int file, const Pattern& p, const char* data, ssize_t n, RCRC32& crc) {
  if (p.sum) crc.Update(data, static_cast<std::size_t>(n));
  for (ssize_t done = 0; done < n;) {
    const ssize_t w = write(file, data + done, static_cast<std::size_t>(std::min<ssize_t>(p.piece, n - done)));
    if (w <= 0) return false;
    done += w;
  }
  return true;
}

long long ReceiveOnEvents(int in, int file, const Pattern& p, std::vector<char>& buffer, RCRC32& crc) {
  if (fcntl(in, F_SETFL, fcntl(in, F_GETFL) | O_NONBLOCK) != 0) return -1;
  int mark = static_cast<int>(p.block / 2);
  setsockopt(in, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark);
  long long got = 0;
  long filled = 0;
  for (;;) {
    pollfd w{in, POLLIN, 0};
    if (poll(&w, 1, -1) < 0) return -1;
    for (long woken = 0;;) {
      const long ask = p.hot ? std::min(p.piece, p.block - woken) : p.block - filled;
      const ssize_t n = recv(in, buffer.data() + (p.hot ? 0 : filled), static_cast<std::size_t>(ask), 0);
      if (n == 0) return p.hot || SumAndWrite(file, p, buffer.data(), filled, crc) ? got + filled : -1;
      if (n < 0) {
        if (errno == EAGAIN) break;
        return -1;
      }
      if (p.hot) {
        if (!SumAndWrite(file, p, buffer.data(), n, crc)) return -1;
        got += n;
        woken += n;
        if (n < ask || woken >= p.block) break;
        continue;
      }
      filled += n;
      if (filled < p.block) {
        const int rest = static_cast<int>(std::min(p.block / 2, p.block - filled));
        if (rest != mark) setsockopt(in, SOL_SOCKET, SO_RCVLOWAT, &(mark = rest), sizeof mark);
        if (n < ask) break;
        continue;
      }
      if (!SumAndWrite(file, p, buffer.data(), filled, crc)) return -1;
      got += filled;
      filled = 0;
      if (mark != p.block / 2) setsockopt(in, SOL_SOCKET, SO_RCVLOWAT, &(mark = static_cast<int>(p.block / 2)), sizeof mark);
    }
  }
}

long long ReceiveSpliced(int in, int file, const Pattern& p, std::vector<char>& buffer, RCRC32& crc) {
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0) return -1;
  const int size = fcntl(pipe[1], F_SETPIPE_SZ, static_cast<int>(p.block));
  if (size < 0) std::perror("F_SETPIPE_SZ");
  long long got = 0;
  for (;;) {
    const ssize_t n = splice(in, nullptr, pipe[1], nullptr, static_cast<std::size_t>(p.block), SPLICE_F_MOVE);
    if (n <= 0) {
      close(pipe[0]);
      close(pipe[1]);
      return n < 0 ? -1 : got;
    }
    for (ssize_t left = n; left > 0;) {
      const ssize_t w = splice(pipe[0], nullptr, file, nullptr, static_cast<std::size_t>(std::min<ssize_t>(left, p.piece)), SPLICE_F_MOVE);
      if (w <= 0) return -1;
      left -= w;
    }
    for (ssize_t done = 0; p.sum && done < n;) {
      const ssize_t r = pread(file, buffer.data(), static_cast<std::size_t>(std::min<ssize_t>(n - done, static_cast<ssize_t>(buffer.size()))), got + done);
      if (r <= 0) return -1;
      crc.Update(buffer.data(), static_cast<std::size_t>(r));
      done += r;
    }
    got += n;
  }
}

// One run; false on an error (printed).
bool Run(const std::string& path, const Pattern& p, long long size, double* wall, double* cpu) {
  int in = -1, out = -1;
  if (!Connect(&in, &out)) return false;
  const int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (file < 0) {
    std::perror("open");
    return false;
  }
  std::vector<char> buffer(static_cast<std::size_t>(std::max(p.block, 1L << 20)));
  RCRC32 crc;
  std::thread sender(Send, out, size);
  const double w0 = Now(), c0 = ThreadCpu();
  const long long got = p.splice   ? ReceiveSpliced(in, file, p, buffer, crc)
                        : p.events ? ReceiveOnEvents(in, file, p, buffer, crc)
                                   : ReceiveInMemory(in, file, p, buffer, crc);
  *cpu = ThreadCpu() - c0;
  *wall = Now() - w0;
  sender.join();
  close(in);
  close(file);
  unlink(path.c_str());
  if (got != size) {
    std::fprintf(stderr, "%s: %lld of %lld bytes\n", p.name.c_str(), got, size);
    return false;
  }
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: receive_patterns DIR ROUNDS MIB PATTERN...\n");
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/rp.bin";
  const int rounds = std::clamp(std::atoi(argv[2]), 1, 100);
  const long long size = std::atoll(argv[3]) << 20;
  std::vector<Pattern> patterns;
  for (int i = 4; i < argc; ++i) {
    Pattern p;
    if (!Parse(argv[i], &p)) {
      std::fprintf(stderr, "bad pattern %s\n", argv[i]);
      return 2;
    }
    patterns.push_back(p);
  }
  std::vector<std::vector<double>> walls(patterns.size()), cpus(patterns.size());
  std::vector<std::size_t> order(patterns.size());
  std::mt19937 shuffle(std::random_device{}());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), shuffle);
    for (std::size_t i : order) {
      double wall = 0, cpu = 0;
      if (!Run(path, patterns[i], size, &wall, &cpu)) return 1;
      std::printf("round %d %s seconds=%.3f cpu=%.3f\n", r + 1, patterns[i].name.c_str(), wall, cpu);
      walls[i].push_back(wall);
      cpus[i].push_back(cpu);
    }
  }
  std::printf("medians of %d rounds, seconds and receiver CPU per %lld MiB (range of CPU):\n", rounds, size >> 20);
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    std::printf("%-24s %.3f %.3f (%.3f-%.3f)\n", patterns[i].name.c_str(), Median(walls[i]), Median(cpus[i]),
                *std::min_element(cpus[i].begin(), cpus[i].end()), *std::max_element(cpus[i].begin(), cpus[i].end()));
  }
  return 0;
}

// write_patterns: writes a file of a given size in several write
// patterns (write size, disk space reserved ahead or not), the patterns
// taking turns round by round, and prints each run's wall time and CPU
// time, then per pattern the median, the range and how many runs took
// more than twice the best pattern's median. For choosing how an upload
// writes its file; the server is not involved.
//
//   write_patterns DIR ROUNDS MIB PATTERN...
//   build/bin/write_patterns /mnt/ext4 10 1024 512:r8 512 128 64
//
// A pattern is WRITE_KIB[:rRESERVE_MIB|:all], e.g. 512, 512:r8, 64:r8,
// 512:all. ":rN" reserves N MiB ahead with fallocate(FALLOC_FL_KEEP_SIZE)
// once the first write is done, as the server did; ":all" reserves the
// whole size at the open. Space reserved past the end is cut off at the
// close. Each run writes DIR/wp.bin afresh and deletes it afterwards.
#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kMaxPatterns = 16, kMaxRounds = 100 };

struct pattern {
  const char* name;
  long write;    // bytes per write
  long ahead;    // bytes reserved ahead; 0 none, -1 all at the open
};

static double now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static double cpu() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

static int cmp(const void* a, const void* b) {
  const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
  return x < y ? -1 : x > y;
}

// One run; -1 on an error (printed).
static int run(const char* path, const struct pattern* p, long long size, char* buffer, double* wall, double* cputime) {
  unlink(path);
  const double w0 = now(), c0 = cpu();
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) { perror("open"); return -1; }
  long long written = 0, reservedTo = 0;
  if (p->ahead < 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0) perror("fallocate");
  while (written < size) {
    long n = p->write;
    if (size - written < n) n = static_cast<long>(size - written);
    if (p->ahead > 0 && written >= p->write && written + n > reservedTo) {
      long long from = written > reservedTo ? written : reservedTo;
      long long to = written + n + p->ahead;
      reservedTo = to;
      if (fallocate(fd, FALLOC_FL_KEEP_SIZE, from, to - from) != 0) perror("fallocate");
    }
    ssize_t done = write(fd, buffer, n);
    if (done != n) { perror("write"); close(fd); return -1; }
    written += n;
  }
  if (p->ahead != 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && ftruncate(fd, st.st_size) != 0) perror("ftruncate");
  }
  close(fd);
  *wall = now() - w0;
  *cputime = cpu() - c0;
  unlink(path);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s DIR ROUNDS MIB PATTERN...\n", argv[0]);
    return 2;
  }
  char path[4096];
  snprintf(path, sizeof path, "%s/wp.bin", argv[1]);
  const int rounds = atoi(argv[2]);
  const long long size = atoll(argv[3]) << 20;
  const int count = argc - 4;
  if (rounds < 1 || rounds > kMaxRounds || count > kMaxPatterns || size <= 0) return 2;
  struct pattern patterns[kMaxPatterns];
  long largest = 0;
  for (int i = 0; i < count; ++i) {
    const char* text = argv[4 + i];
    char* end = nullptr;
    patterns[i].name = text;
    patterns[i].write = strtol(text, &end, 10) << 10;
    patterns[i].ahead = 0;
    if (strncmp(end, ":r", 2) == 0) patterns[i].ahead = strtol(end + 2, nullptr, 10) << 20;
    if (strcmp(end, ":all") == 0) patterns[i].ahead = -1;
    if (patterns[i].write <= 0) return 2;
    if (patterns[i].write > largest) largest = patterns[i].write;
  }
  srand(88);
  char* buffer = static_cast<char*>(aligned_alloc(4096, static_cast<size_t>(largest)));
  memset(buffer, 'v', static_cast<size_t>(largest));
  static double wall[kMaxPatterns][kMaxRounds], used[kMaxPatterns][kMaxRounds];
  for (int r = 0; r < rounds; ++r) {
    // A new order each round (fixed seed): no pattern always follows the
    // same one, whose freed pages it would meet.
    int order[kMaxPatterns];
    for (int k = 0; k < count; ++k) order[k] = k;
    for (int k = count - 1; k > 0; --k) {
      const int j = rand() % (k + 1), t = order[k];
      order[k] = order[j];
      order[j] = t;
    }
    for (int k = 0; k < count; ++k) {
      const int i = order[k];
      if (run(path, &patterns[i], size, buffer, &wall[i][r], &used[i][r]) != 0) return 1;
      printf("round %d %-8s %.3f s, cpu %.3f s\n", r + 1, patterns[i].name, wall[i][r], used[i][r]);
      fflush(stdout);
    }
  }
  double medians[kMaxPatterns], best = 1e9;
  for (int i = 0; i < count; ++i) {
    double sorted[kMaxRounds];
    memcpy(sorted, wall[i], sizeof(double) * rounds);
    qsort(sorted, rounds, sizeof(double), cmp);
    medians[i] = sorted[(rounds - 1) / 2];
    if (medians[i] < best) best = medians[i];
  }
  printf("pattern   median s  min-max s      cpu median s  runs > 2x best median  (per %lld MiB)\n", size >> 20);
  for (int i = 0; i < count; ++i) {
    double sorted[kMaxRounds], cpus[kMaxRounds];
    memcpy(sorted, wall[i], sizeof(double) * rounds);
    memcpy(cpus, used[i], sizeof(double) * rounds);
    qsort(sorted, rounds, sizeof(double), cmp);
    qsort(cpus, rounds, sizeof(double), cmp);
    int slow = 0;
    for (int r = 0; r < rounds; ++r) slow += wall[i][r] > 2 * best;
    printf("%-9s %.3f     %.3f-%.3f    %.3f         %d of %d\n", patterns[i].name, medians[i], sorted[0],
           sorted[rounds - 1], cpus[(rounds - 1) / 2], slow, rounds);
  }
  free(buffer);
  return 0;
}

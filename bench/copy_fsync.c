/* Benchmark floor for rewriting: copies SRC to a new file DST with
 * copy_file_range (in the kernel, as a rewrite that keeps every entry's
 * bytes can) and flushes the copy to storage with fsync. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s SRC DST\n", argv[0]);
    return 2;
  }
  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    perror(argv[1]);
    return 1;
  }
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    perror(argv[2]);
    return 1;
  }
  struct stat st;
  if (fstat(in, &st) != 0) {
    perror("fstat");
    return 1;
  }
  off_t left = st.st_size;
  while (left > 0) {
    ssize_t n = copy_file_range(in, NULL, out, NULL, (size_t)left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fprintf(stderr, "copy_file_range: %s\n", n < 0 ? strerror(errno) : "source ended early");
      return 1;
    }
    left -= n;
  }
  if (fsync(out) != 0) {
    perror("fsync");
    return 1;
  }
  return close(out) == 0 && close(in) == 0 ? 0 : 1;
}

/* Benchmark peer: prints every entry name and comment and the archive
 * comment of an archive through libzip, in the same line format as
 * quorbitscriven's listing, so both do the same work. */
#include <stdio.h>
#include <stdlib.h>
#include <zip.h>

static const char above[] = "@ (comment above this line)\n";
static const char below[] = "@ (zip file comment below this line)\n";

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
    return 2;
  }
  int err = 0;
  zip_t *za = zip_open(argv[1], ZIP_RDONLY, &err);
  if (za == NULL) {
    zip_error_t error;
    zip_error_init_with_code(&error, err);
    fprintf(stderr, "%s: %s\n", argv[1], zip_error_strerror(&error));
    return 1;
  }
  static char buffer[1 << 20];
  setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; i++) {
    const char *name = zip_get_name(za, (zip_uint64_t)i, ZIP_FL_ENC_RAW);
    zip_uint32_t len = 0;
    const char *comment = zip_file_get_comment(za, (zip_uint64_t)i, &len, ZIP_FL_ENC_RAW);
    fputs("@ ", stdout);
    fputs(name ? name : "", stdout);
    putchar('\n');
    if (comment && len > 0) {
      fwrite(comment, 1, len, stdout);
      putchar('\n');
    }
    fputs(above, stdout);
  }
  fputs(below, stdout);
  int clen = 0;
  const char *comment = zip_get_archive_comment(za, &clen, ZIP_FL_ENC_RAW);
  if (comment && clen > 0) {
    fwrite(comment, 1, (size_t)clen, stdout);
    putchar('\n');
  }
  zip_discard(za);
  return fflush(stdout) == 0 ? 0 : 1;
}

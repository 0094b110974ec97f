/* Benchmark peer: sets the entry comments and the archive comment that an
 * edited listing on standard input gives (the format quorbitscriven lists
 * and reads back), then closes the archive, which makes libzip write a new
 * archive to a temporary file and rename it over the old one. Every entry
 * named in the listing gets the comment given, an empty one included. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zip.h>

static const char above[] = "@ (comment above this line)";
static const char below[] = "@ (zip file comment below this line)";

static char *read_all(FILE *f, size_t *len) {
  size_t cap = 1 << 20, n = 0;
  char *buf = malloc(cap);
  size_t got;
  while (buf && (got = fread(buf + n, 1, cap - n, f)) > 0) {
    n += got;
    if (n == cap) buf = realloc(buf, cap *= 2);
  }
  *len = n;
  return buf;
}

static void fail(zip_t *za, const char *what) {
  fprintf(stderr, "%s: %s\n", what, zip_strerror(za));
  exit(1);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s ARCHIVE < LISTING\n", argv[0]);
    return 2;
  }
  size_t len;
  char *text = read_all(stdin, &len);
  if (!text) return 1;

  int err = 0;
  zip_t *za = zip_open(argv[1], 0, &err);
  if (za == NULL) {
    zip_error_t error;
    zip_error_init_with_code(&error, err);
    fprintf(stderr, "%s: %s\n", argv[1], zip_error_strerror(&error));
    return 1;
  }
  zip_int64_t count = zip_get_num_entries(za, 0);

  /* Lines: "@ NAME", comment lines, the above marker; after the below
   * marker, the archive comment. Comment lines are joined with line feeds. */
  char *p = text, *end = text + len;
  zip_int64_t next = 0; /* entries come in stored order; look up otherwise */
  const char *name = NULL;
  char *comment = NULL;
  size_t comment_len = 0;
  while (p < end) {
    char *nl = memchr(p, '\n', (size_t)(end - p));
    char *line_end = nl ? nl : end;
    *line_end = '\0';
    if (strcmp(p, below) == 0) {
      p = line_end + 1;
      break;
    }
    if (strcmp(p, above) == 0) {
      if (name) {
        zip_int64_t index = next;
        const char *stored = index < count ? zip_get_name(za, (zip_uint64_t)index, ZIP_FL_ENC_RAW) : NULL;
        if (!stored || strcmp(stored, name) != 0) index = zip_name_locate(za, name, ZIP_FL_ENC_RAW);
        if (index < 0) fail(za, name);
        if (zip_file_set_comment(za, (zip_uint64_t)index, comment, (zip_uint16_t)comment_len, 0) < 0)
          fail(za, name);
        next = index + 1;
      }
      name = NULL;
      comment = NULL;
      comment_len = 0;
    } else if (!name && strncmp(p, "@ ", 2) == 0) {
      name = p + 2;
    } else if (name) {
      /* Comment lines stay where they are in the buffer: join by turning the
       * line end back into a line feed. */
      if (!comment) {
        comment = p;
        comment_len = (size_t)(line_end - p);
      } else {
        comment[comment_len] = '\n';
        comment_len = (size_t)(line_end - comment);
      }
    }
    p = line_end + 1;
  }
  /* The archive comment: the rest, without its final line feed. */
  if (p < end) {
    size_t n = (size_t)(end - p);
    if (n > 0 && p[n - 1] == '\n') n--;
    for (size_t i = 0; i < n; i++)
      if (p[i] == '\0') p[i] = '\n';
    if (zip_set_archive_comment(za, p, (zip_uint16_t)n) < 0) fail(za, "archive comment");
  }
  if (zip_close(za) < 0) fail(za, argv[1]);
  free(text);
  return 0;
}

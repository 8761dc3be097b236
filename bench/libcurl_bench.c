/* The fair peer for many requests on one connection: libcurl with one easy handle reused for
 * every request, so it keeps its connection (and, for https, its TLS session) as proxytest's
 * client does.
 *   libcurl_bench --url URL [--count N] [--proxy HOST:PORT] [--cacert FILE] [--capath DIR]
 * Prints "requests=N bytes=B seconds=S first_seconds=F" like http_bench; the bodies are
 * counted and dropped. */
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static size_t Discard(char* data, size_t size, size_t count, void* total) {
  (void)data;
  *(long long*)total += (long long)(size * count);
  return size * count;
}

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void Usage(void) {
  fprintf(stderr,
          "usage: libcurl_bench --url URL [--count N] [--proxy HOST:PORT] [--cacert FILE] "
          "[--capath DIR]\n");
  exit(2);
}

int main(int argc, char** argv) {
  const char* url = NULL;
  const char* proxy = NULL;
  const char* cacert = NULL;
  const char* capath = NULL;
  long count = 1;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 >= argc) Usage();
    if (strcmp(argv[i], "--url") == 0) {
      url = argv[++i];
    } else if (strcmp(argv[i], "--count") == 0) {
      count = atol(argv[++i]);
    } else if (strcmp(argv[i], "--proxy") == 0) {
      proxy = argv[++i];
    } else if (strcmp(argv[i], "--cacert") == 0) {
      cacert = argv[++i];
    } else if (strcmp(argv[i], "--capath") == 0) {
      capath = argv[++i];
    } else {
      Usage();
    }
  }
  if (url == NULL || count < 1) Usage();

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* handle = curl_easy_init();
  if (handle == NULL) return 1;
  long long bytes = 0;
  curl_easy_setopt(handle, CURLOPT_URL, url);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &bytes);
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy != NULL ? proxy : "");
  if (proxy == NULL) curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  if (cacert != NULL) curl_easy_setopt(handle, CURLOPT_CAINFO, cacert);
  if (capath != NULL) curl_easy_setopt(handle, CURLOPT_CAPATH, capath);

  double first = 0;
  const double start = Now();
  for (long i = 0; i < count; ++i) {
    CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
      fprintf(stderr, "libcurl_bench: %s\n", curl_easy_strerror(result));
      return 1;
    }
    if (i == 0) first = Now() - start;
  }
  const double seconds = Now() - start;
  printf("requests=%ld bytes=%lld seconds=%.6f first_seconds=%.6f\n", count, bytes, seconds, first);
  curl_easy_cleanup(handle);
  curl_global_cleanup();
  return 0;
}

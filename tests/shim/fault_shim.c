// Test shim, preloaded into the program: system calls that fail or wait.
// SPDX-License-Identifier: MIT
//
// It makes a call fail or wait the way some machines do. WEATHER_FAULTS
// lists what it does, comma separated: no-flock (flock fails with ENOLCK, as
// on some network file systems), no-rename-flag (renameat2 refuses its flags
// with EINVAL), no-link (link fails with EPERM, as on exFAT through FUSE),
// fchmod-enosys and fchmod-eperm (fchmod fails so, as on FAT through FUSE),
// no-decode-thread (pthread_create fails with EAGAIN, as when no stack can be
// mapped, once weather.json has been read: when the run decodes, not when
// libcurl starts its resolver), read-eio (reading weather.json fails with
// EIO), close-eio (closing a weather.json* file open for writing fails with
// EIO, its descriptor closed), hold-write and hold-read (the first write to
// weather.json.*, or the first read of weather.json, waits while the file
// WEATHER_HOLD, which the shim creates, exists).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static int wanted(const char* fault) {
  const char* faults = getenv("WEATHER_FAULTS");
  if (faults == NULL) return 0;
  const size_t length = strlen(fault);
  for (const char* at = faults; (at = strstr(at, fault)) != NULL; ++at) {
    if ((at == faults || at[-1] == ',') &&
        (at[length] == '\0' || at[length] == ','))
      return 1;
  }
  return 0;
}

// The last part of the path that fd is open on, in name (empty if none).
static void nameOf(int fd, char* name, size_t size) {
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  name[0] = '\0';
  if (n <= 0) return;
  path[n] = '\0';
  const char* slash = strrchr(path, '/');
  snprintf(name, size, "%s", slash != NULL ? slash + 1 : path);
}

static void holdOnce(const char* fault, int* done) {
  const char* marker = getenv("WEATHER_HOLD");
  if (*done || marker == NULL || !wanted(fault)) return;
  *done = 1;
  const int saved = errno;
  const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    int (*realClose)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
    realClose(fd);
  }
  const struct timespec pause = {0, 1000000};
  while (access(marker, F_OK) == 0) nanosleep(&pause, NULL);
  errno = saved;
}

int flock(int fd, int operation) {
  if (wanted("no-flock")) {
    errno = ENOLCK;
    return -1;
  }
  int (*real)(int, int) = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  return real(fd, operation);
}

int link(const char* from, const char* to) {
  if (wanted("no-link")) {
    errno = EPERM;
    return -1;
  }
  int (*real)(const char*, const char*) =
      (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "link");
  return real(from, to);
}

int fchmod(int fd, mode_t mode) {
  if (wanted("fchmod-enosys") || wanted("fchmod-eperm")) {
    errno = wanted("fchmod-enosys") ? ENOSYS : EPERM;
    return -1;
  }
  int (*real)(int, mode_t) = (int (*)(int, mode_t))dlsym(RTLD_NEXT, "fchmod");
  return real(fd, mode);
}

// Set once weather.json has been read.
static int readBack;

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                   void* (*start)(void*), void* argument) {
  if (readBack && wanted("no-decode-thread")) return EAGAIN;
  int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) =
      (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*),
               void*))dlsym(RTLD_NEXT, "pthread_create");
  return real(thread, attributes, start, argument);
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd,
              const char* newpath, unsigned int flags) {
  if (flags != 0 && wanted("no-rename-flag")) {
    errno = EINVAL;
    return -1;
  }
  int (*real)(int, const char*, int, const char*, unsigned int) =
      (int (*)(int, const char*, int, const char*, unsigned int))dlsym(
          RTLD_NEXT, "renameat2");
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

int close(int fd) {
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
  if (!wanted("close-eio")) return real(fd);
  char name[256];
  nameOf(fd, name, sizeof name);
  const int flags = fcntl(fd, F_GETFL);
  const int result = real(fd);
  if (result == 0 && flags >= 0 && (flags & O_ACCMODE) != O_RDONLY &&
      strncmp(name, "weather.json", 12) == 0) {
    errno = EIO;
    return -1;
  }
  return result;
}

ssize_t write(int fd, const void* data, size_t size) {
  static int held;
  if (!held && wanted("hold-write")) {
    char name[256];
    nameOf(fd, name, sizeof name);
    if (strncmp(name, "weather.json.", 13) == 0) holdOnce("hold-write", &held);
  }
  ssize_t (*real)(int, const void*, size_t) =
      (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  return real(fd, data, size);
}

// Whether a read of fd is one of weather.json that is to fail; holds the
// first one where asked to.
static int readOfResponseFile(int fd) {
  static int held;
  if (!wanted("hold-read") && !wanted("no-decode-thread") &&
      !wanted("read-eio"))
    return 0;
  char name[256];
  nameOf(fd, name, sizeof name);
  if (strcmp(name, "weather.json") != 0) return 0;
  holdOnce("hold-read", &held);
  readBack = 1;
  if (!wanted("read-eio")) return 0;
  errno = EIO;
  return 1;
}

ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  if (readOfResponseFile(fd)) return -1;
  ssize_t (*real)(int, void*, size_t, off_t) =
      (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  return real(fd, data, size, offset);
}

ssize_t pread64(int fd, void* data, size_t size, off64_t offset) {
  if (readOfResponseFile(fd)) return -1;
  ssize_t (*real)(int, void*, size_t, off64_t) =
      (ssize_t(*)(int, void*, size_t, off64_t))dlsym(RTLD_NEXT, "pread64");
  return real(fd, data, size, offset);
}

// note-curl-init (beside the faults above): each call of libcurl's
// process-wide set-up first writes "curl_global_init" as a line to standard
// error, so that a test sees whether a run set libcurl up at all.
int curl_global_init(long flags) {
  if (wanted("note-curl-init")) {
    static const char kNote[] = "curl_global_init\n";
    ssize_t (*realWrite)(int, const void*, size_t) =
        (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    const ssize_t written = realWrite(STDERR_FILENO, kNote, sizeof kNote - 1);
    (void)written;
  }
  int (*real)(long) = (int (*)(long))dlsym(RTLD_NEXT, "curl_global_init");
  return real(flags);
}

// How long this machine's disk takes to make many small files durable, three
// ways: each file fsynced and renamed by itself (then the folder synced); all
// written unflushed to named temporary files, one syncfs of their file
// system, then renamed and the folder synced once; or each written unnamed
// (O_TMPFILE) and linked under its name by its thread, then one syncfs. The
// per-family export's writers did the second and do the third now (linking
// after the flush): the third shows what a new name costs the folder when
// it is made once rather than twice.
//   c++ -O2 -pthread -o flush_files bench/e2e/flush_files.cpp
//   flush_files FOLDER MODE THREADS [FILES [BYTES]]
// MODE: fsync (each file), syncfs (one flush for all) or unnamed; FOLDER
// must be empty (a fresh folder: files created where thousands were just
// deleted cost the inode allocator of some file systems more).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char **argv) {
  if (argc < 4 ||
      (strcmp(argv[2], "fsync") != 0 && strcmp(argv[2], "syncfs") != 0 && strcmp(argv[2], "unnamed") != 0)) {
    fprintf(stderr, "usage: flush_files FOLDER fsync|syncfs|unnamed THREADS [FILES [BYTES]]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const bool each = strcmp(argv[2], "fsync") == 0;
  const bool unnamed = strcmp(argv[2], "unnamed") == 0;
  const int threads = atoi(argv[3]);
  const int files = argc > 4 ? atoi(argv[4]) : 10000;
  const size_t bytes = argc > 5 ? static_cast<size_t>(atol(argv[5])) : 34000;  // a family's response
  std::vector<char> data(bytes, 'x');
  auto temp = [&](int i) { return folder + "/.f" + std::to_string(i) + ".tmp"; };
  auto name = [&](int i) { return folder + "/F" + std::to_string(i) + ".XML"; };
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  const auto start = std::chrono::steady_clock::now();
  auto work = [&] {
    for (int i; (i = next++) < files;) {
      int fd = unnamed ? open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644)
                       : open(temp(i).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 || write(fd, data.data(), bytes) != static_cast<ssize_t>(bytes)) failed = true;
      if (unnamed) {
        (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        const std::string from = "/proc/self/fd/" + std::to_string(fd);
        if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name(i).c_str(), AT_SYMLINK_FOLLOW) != 0) failed = true;
      } else if (each) {
        if (fsync(fd) != 0 || rename(temp(i).c_str(), name(i).c_str()) != 0) failed = true;
      } else {
        (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // writeback started, as the writers do
      }
      if (fd >= 0) close(fd);
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread &t : pool) t.join();
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    perror(folder.c_str());
    return 1;
  }
  if (!each) {
    if (syncfs(dir) != 0) failed = true;
    if (!unnamed)
      for (int i = 0; i < files; ++i)
        if (rename(temp(i).c_str(), name(i).c_str()) != 0) failed = true;
  }
  if (fsync(dir) != 0) failed = true;
  close(dir);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%s, %d threads, %d files of %zu bytes: %.3f s\n", argv[2], threads, files, bytes, seconds);
  if (failed) fprintf(stderr, "flush_files: a write, flush, rename or link failed\n");
  return failed ? 1 : 0;
}

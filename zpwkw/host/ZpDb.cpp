// Our stand-in for the host library's client database: only what zpwkw uses.
// A database is a folder of family files "F<family>_<year>.xml", with an
// optional index "zpdb.idx" (client numbers and marked flags) that is used
// only while it is newer than every family file; otherwise the family files
// are scanned. Layout and index format: docs/family-file.md. A failed
// allocation is counted and fails the call with ENOMEM; no exception leaves.
#include "ZpDb.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZPFlat.h"
#include "host/FamPrefetch.h"
#include "host/FamilyFileParser.h"
#include "host/FamilyRegistry.h"

CZpDb *g_pCZpDb = nullptr;

namespace {
// Held while g_pCZpDb changes, and while a lent thread joins its prefetch,
// so that a database is never closed under a thread that is joining.
std::mutex g_openMutex;
}  // namespace

namespace {

const char kIndexName[] = "zpdb.idx";
const char kIndexMagic[] = "zpdb-index 1";

// One family file of the listing: 24 bytes, held for every family while
// the database is open.
struct FileEntry {
  int32_t nFileNo;  // at most 0x7FFFFFFF (ParseFamilyName)
  int32_t nYear;
  int64_t nMtimeNs;
  int64_t nSize;
  bool operator==(const FileEntry &o) const {
    return nFileNo == o.nFileNo && nYear == o.nYear && nMtimeNs == o.nMtimeNs && nSize == o.nSize;
  }
};

struct Known {  // what the index or a scan tells of one family file
  int64_t nMtimeNs = -1;
  int64_t nSize = -1;
  bool bMarked = false;
  std::vector<long> clients;
};

// Parses "F<digits>_<4 digits>.xml", the family number without leading
// zeros (as FamilyFileName writes it); false for any other name.
bool ParseFamilyName(const char *name, long *fileNo, int *year) {
  if (name[0] != 'F' || name[1] == '0') return false;
  const char *p = name + 1;
  long n = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    if (n > 0x7FFFFFFF / 10) return false;
    n = n * 10 + (*p - '0');
  }
  if (digits == 0 || n == 0 || *p != '_') return false;
  ++p;
  int y = 0;
  for (int i = 0; i < 4; ++i, ++p) {
    if (*p < '0' || *p > '9') return false;
    y = y * 10 + (*p - '0');
  }
  if (strcmp(p, ".xml") != 0 || n > 0x7FFFFFFF) return false;
  *fileNo = n;
  *year = y;
  return true;
}

int64_t MtimeNs(const struct stat &st) { return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec; }

// A failed allocation: counted, ENOMEM for the caller, false.
bool NoMemory(int *error) {
  ZPFlat_NoteAllocFailure();
  if (error != nullptr) *error = ENOMEM;
  return false;
}

}  // namespace

// The database's state behind CZpDb::m_pImpl.
class ZpDbImpl {
 public:
  std::string m_folder;                         // as opened, without a trailing separator
  std::vector<FileEntry> m_files;               // sorted by year, then family number
  std::map<std::pair<long, int>, Known> m_known;  // by (family, year)
  bool m_bTimes = false;                        // m_files holds times and sizes
  bool m_bKnownFresh = false;                   // m_known matches m_files
  std::unordered_map<long, std::pair<long, int>> m_clients;  // client -> (family, year)
  dodazez::CFamPrefetch m_prefetch;             // stopped before the rest goes

  std::string PathOf(const char *name) const { return m_folder + "/" + name; }

  // Reads the folder listing; false with errno when it cannot be read.
  // With times, every family file's modification time and size too, which
  // only the client and marked lookups need (Refresh); without, the file
  // type the folder gives is enough and no file is looked at, so listing a
  // folder of many families costs one read of the folder.
  // A failure of the system (not the folder missing) is also counted
  // (ZPFlat_NoteSystemFailure): a listing that stops early must not end a
  // walk as if the families ended there.
  bool List(int *err, bool times) {
    DIR *dir = opendir(m_folder.c_str());
    if (dir == nullptr) return ListFailed(err, errno);
    std::vector<FileEntry> files;
    int failed = 0;
    try {
      // Room for the families of the last listing and a few more, so that
      // the listing of a large folder is not copied each time it doubles.
      if (!m_files.empty()) files.reserve(m_files.size() + m_files.size() / 16 + 64);
      while (true) {
        errno = 0;
        struct dirent *e = readdir(dir);
        if (e == nullptr) {
          failed = errno;  // 0 at the end of the folder
          break;
        }
        long fileNo;
        int year;
        if (!ParseFamilyName(e->d_name, &fileNo, &year)) continue;
        FileEntry entry{static_cast<int32_t>(fileNo), year, -1, -1};
        if (times || e->d_type != DT_REG) {  // a link or an unknown type is looked at
          struct stat st;
          if (fstatat(dirfd(dir), e->d_name, &st, 0) != 0) {
            if (errno == ENOENT) continue;  // gone since it was listed
            failed = errno != 0 ? errno : EIO;
            break;
          }
          if (!S_ISREG(st.st_mode)) continue;  // only regular files (and links to them) are family files
          if (times) {
            entry.nMtimeNs = MtimeNs(st);
            entry.nSize = st.st_size;
          }
        }
        files.push_back(entry);
      }
    } catch (...) {
      closedir(dir);
      throw;
    }
    closedir(dir);
    if (failed != 0) return ListFailed(err, failed);
    std::sort(files.begin(), files.end(), [](const FileEntry &a, const FileEntry &b) {
      return a.nYear != b.nYear ? a.nYear < b.nYear : a.nFileNo < b.nFileNo;
    });
    // A listing without times cannot tell whether a file changed: what is
    // known of the families is checked again on its next use.
    if (!times || !m_bTimes || !(files == m_files)) m_bKnownFresh = false;
    m_files.swap(files);
    m_bTimes = times;
    return true;
  }

  bool ListFailed(int *err, int e) {
    *err = e;
    if (e == ENOMEM) {
      ZPFlat_NoteAllocFailure();
    } else if (e != ENOENT) {
      ZPFlat_NoteSystemFailure(e);
    }
    return false;
  }

  // Makes m_known and m_clients match the listing: from the index when it
  // is newer than every family file, else by scanning the files that changed.
  // Throws std::bad_alloc when memory runs out (also inside a scan), so that
  // a family is never taken for one without clients for lack of memory.
  void Refresh(bool useIndex = true) {
    if (m_bKnownFresh) return;
    int err = 0;
    if (!m_bTimes && !List(&err, true) && err == ENOMEM) throw std::bad_alloc();
    if (useIndex) ReadIndex();
    std::map<std::pair<long, int>, Known> known;
    bool unreadable = false;
    char name[64];
    for (const FileEntry &f : m_files) {
      auto key = std::make_pair(f.nFileNo, f.nYear);
      auto it = m_known.find(key);
      if (it != m_known.end() && it->second.nMtimeNs == f.nMtimeNs && it->second.nSize == f.nSize) {
        known[key] = std::move(it->second);
        continue;
      }
      Known k;
      k.nMtimeNs = f.nMtimeNs;
      k.nSize = f.nSize;
      (void)CZpDb::FamilyFileName(f.nFileNo, f.nYear, name, sizeof name);  // listed names fit
      const std::string path = PathOf(name);
      if (TakeLoaded(path, f, &k)) {
        known[key] = std::move(k);
        continue;
      }
      dodazez::FamilyHeader header;
      int scanError = 0;
      if (dodazez::CFamilyFileParser::ScanHeader(path.c_str(), &header, &scanError)) {
        k.bMarked = header.bMarked;
        k.clients = std::move(header.clients);
      } else if (scanError == ENOMEM) {
        throw std::bad_alloc();
      } else if (scanError != EINVAL && scanError != ENOENT) {
        // Unreadable for a failure of the system (counted by the parser):
        // not known, so that the next lookup reads it again.
        unreadable = true;
        continue;
      }
      known[key] = std::move(k);
    }
    m_known.swap(known);
    m_clients.clear();
    // A client found in several years is taken from the latest one.
    for (const auto &kv : m_known)
      for (long c : kv.second.clients) {
        auto it = m_clients.find(c);
        if (it == m_clients.end() || it->second.second < kv.first.second) m_clients[c] = kv.first;
      }
    m_bKnownFresh = !unreadable;
  }

  // What a scan of the file at path would tell, from the family loaded from
  // it while the file is as the listing saw it (same modification time and
  // size): a file that loaded is whole, so it gives its members' numbers and
  // its marked flag. False when no such family is live.
  static bool TakeLoaded(const std::string &path, const FileEntry &f, Known *k) {
    std::shared_ptr<const dodazez::FamilyData> live = dodazez::CFamilyRegistry::FindByPath(path.c_str());
    if (live == nullptr || live->nFileNo != f.nFileNo || live->nYear != f.nYear ||
        live->nMtimeNs != f.nMtimeNs || live->nSize != f.nSize)
      return false;
    k->bMarked = live->bMarked;
    k->clients.reserve(live->members.size());
    for (const dodazez::MemberData &m : live->members) k->clients.push_back(m.nClientId);
    return true;
  }

  // Index lines: "<year> <family> <marked 0|1> <client>..." after the magic
  // line. Entries take the modification time of the index, which must not
  // be older than the family file for the entry to count.
  void ReadIndex() {
    std::string path = PathOf(kIndexName);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    int64_t indexTime = MtimeNs(st);
    std::unique_ptr<FILE, int (*)(FILE *)> file(fopen(path.c_str(), "r"), fclose);
    FILE *f = file.get();
    if (f == nullptr) return;
    std::map<std::pair<long, int>, const FileEntry *> byKey;
    for (const FileEntry &e : m_files) byKey[std::make_pair(e.nFileNo, e.nYear)] = &e;
    char line[8192];
    bool first = true;
    while (fgets(line, sizeof line, f) != nullptr) {
      if (first) {
        first = false;
        if (strncmp(line, kIndexMagic, sizeof kIndexMagic - 1) != 0) break;
        continue;
      }
      if (strchr(line, '\n') == nullptr && !feof(f)) break;  // a cut line: stop trusting it
      char *p = line;
      char *end;
      long year = strtol(p, &end, 10);
      if (end == p) continue;
      p = end;
      long fileNo = strtol(p, &end, 10);
      if (end == p) continue;
      p = end;
      long marked = strtol(p, &end, 10);
      if (end == p) continue;
      p = end;
      auto it = byKey.find(std::make_pair(fileNo, static_cast<int>(year)));
      if (it == byKey.end() || it->second->nMtimeNs > indexTime) continue;
      Known k;
      k.nMtimeNs = it->second->nMtimeNs;
      k.nSize = it->second->nSize;
      k.bMarked = marked != 0;
      while (true) {
        long c = strtol(p, &end, 10);
        if (end == p) break;
        k.clients.push_back(c);
        p = end;
      }
      m_known[it->first] = std::move(k);
    }
  }
};

namespace {
ZpDbImpl *ImplOf(void *p) { return static_cast<ZpDbImpl *>(p); }
}  // namespace

class CZpDbAccess {
 public:
  static ZpDbImpl *Impl(CZpDb *db) { return ImplOf(db->m_pImpl); }
};

dodazez::CFamPrefetch *dodazez::PrefetchOf(CZpDb *db) {
  if (db == nullptr) return nullptr;
  ZpDbImpl *impl = CZpDbAccess::Impl(db);
  return impl != nullptr ? &impl->m_prefetch : nullptr;
}

CZpDb::CZpDb() : m_pImpl(new ZpDbImpl()) {}

CZpDb::~CZpDb() {
  ZpDbImpl *impl = ImplOf(m_pImpl);
  if (impl != nullptr) impl->m_prefetch.Stop();
  delete impl;
}

bool CZpDb::OpenDatabase(const char *folder, int *error) {
  int dummy = 0;
  if (error == nullptr) error = &dummy;
  if (folder == nullptr || *folder == '\0') {
    *error = EINVAL;
    return false;
  }
  CZpDb *db = nullptr;
  try {
    db = new CZpDb();
    ZpDbImpl *impl = ImplOf(db->m_pImpl);
    impl->m_folder = folder;
    while (impl->m_folder.size() > 1 &&
           (impl->m_folder.back() == '/' || impl->m_folder.back() == '\\'))
      impl->m_folder.pop_back();
    if (!impl->List(error, false)) {
      delete db;
      return false;
    }
  } catch (const std::bad_alloc &) {
    delete db;
    return NoMemory(error);
  }
  CloseDatabase();
  std::lock_guard<std::mutex> lock(g_openMutex);
  g_pCZpDb = db;
  return true;
}

void CZpDb::CloseDatabase() {
  CZpDb *db;
  {
    std::lock_guard<std::mutex> lock(g_openMutex);
    db = g_pCZpDb;
    g_pCZpDb = nullptr;
  }
  delete db;  // waits for the threads working for its prefetch
}

bool CZpDb::WriteIndex(const char *folder, int *error) {
  int dummy = 0;
  if (error == nullptr) error = &dummy;
  if (folder == nullptr || *folder == '\0') {
    *error = EINVAL;
    return false;
  }
  std::string text, path, temp;
  try {
    ZpDbImpl impl;
    impl.m_folder = folder;
    if (!impl.List(error, true)) return false;
    impl.Refresh(false);  // scan every file; an old index is not trusted here
    text = std::string(kIndexMagic) + "\n";
    for (const auto &kv : impl.m_known) {
      text += std::to_string(kv.first.second) + " " + std::to_string(kv.first.first) + " " +
              (kv.second.bMarked ? "1" : "0");
      for (long c : kv.second.clients) text += " " + std::to_string(c);
      text += "\n";
    }
    // Written beside and renamed over, so a reader never sees half an index.
    path = impl.PathOf(kIndexName);
    temp = path + ".tmp";
  } catch (const std::bad_alloc &) {
    return NoMemory(error);
  }
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : EIO;
      close(fd);
      unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  int synced = fsync(fd);
  int syncError = errno;
  if (close(fd) != 0 || synced != 0) {
    *error = synced != 0 ? syncError : errno;
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    *error = errno;
    unlink(temp.c_str());
    return false;
  }
  return true;
}

const char *CZpDb::GetFolder() const { return ImplOf(m_pImpl)->m_folder.c_str(); }

bool CZpDb::GetFileId(long clientId, long *fileNo, int *error) try {
  ZpDbImpl *impl = ImplOf(m_pImpl);
  if (fileNo == nullptr) return false;
  impl->Refresh();
  auto it = impl->m_clients.find(clientId);
  if (it == impl->m_clients.end()) {
    // A miss may come from files added since the folder was read.
    int err = 0;
    if (!impl->List(&err, true)) {
      if (error != nullptr) *error = err;
      return false;
    }
    impl->Refresh();
    it = impl->m_clients.find(clientId);
    if (it == impl->m_clients.end()) return false;
  }
  *fileNo = it->second.first;
  return true;
} catch (const std::bad_alloc &) {
  return NoMemory(error);
}

bool CZpDb::NextFamily(long *fileNo, int year, bool markedOnly, int *error) try {
  ZpDbImpl *impl = ImplOf(m_pImpl);
  if (fileNo == nullptr) return false;
  if (*fileNo <= 0) {  // a new enumeration sees the folder as it is now
    int err = 0;
    if (!impl->List(&err, markedOnly)) {
      if (error != nullptr) *error = err;
      return false;
    }
  }
  if (markedOnly) impl->Refresh();
  // Entries are sorted by (year, family): the first one above *fileNo.
  // Listed families are 1 to 0x7FFFFFFF: none above that, all above 0.
  if (*fileNo >= 0x7FFFFFFF) return false;
  FileEntry probe{static_cast<int32_t>(*fileNo > 0 ? *fileNo : 0), year, 0, 0};
  auto it = std::upper_bound(impl->m_files.begin(), impl->m_files.end(), probe,
                             [](const FileEntry &a, const FileEntry &b) {
                               return a.nYear != b.nYear ? a.nYear < b.nYear : a.nFileNo < b.nFileNo;
                             });
  for (; it != impl->m_files.end() && it->nYear == year; ++it) {
    if (markedOnly) {
      auto k = impl->m_known.find(std::make_pair(it->nFileNo, it->nYear));
      if (k == impl->m_known.end() || !k->second.bMarked) continue;
    }
    *fileNo = it->nFileNo;
    return true;
  }
  return false;
} catch (const std::bad_alloc &) {
  return NoMemory(error);
}

long CZpDb::CountFamilies(int year, bool markedOnly) try {
  ZpDbImpl *impl = ImplOf(m_pImpl);
  int err = 0;
  impl->List(&err, markedOnly);
  if (markedOnly) impl->Refresh();
  long n = 0;
  for (const FileEntry &f : impl->m_files) {
    if (f.nYear != year) continue;
    if (markedOnly) {
      auto k = impl->m_known.find(std::make_pair(f.nFileNo, f.nYear));
      if (k == impl->m_known.end() || !k->second.bMarked) continue;
    }
    ++n;
  }
  return n;
} catch (const std::bad_alloc &) {
  NoMemory(nullptr);
  return -1;
}

bool CZpDb::FamilyFileName(long fileNo, int year, char *name, unsigned int size) {
  if (name == nullptr || size == 0) return false;
  if (fileNo <= 0 || year < 0 || year > 9999) {
    name[0] = '\0';
    return false;
  }
  int n = snprintf(name, size, "F%ld_%04d.xml", fileNo, year);
  if (n < 0 || static_cast<unsigned int>(n) >= size) {
    name[0] = '\0';
    return false;
  }
  return true;
}

bool CZpDb::GetFamilyPath(long fileNo, int year, char *path, unsigned int size) const {
  if (path == nullptr || size == 0) return false;
  char name[64];
  if (!FamilyFileName(fileNo, year, name, sizeof name)) {
    path[0] = '\0';
    return false;
  }
  int n = snprintf(path, size, "%s/%s", ImplOf(m_pImpl)->m_folder.c_str(), name);
  if (n < 0 || static_cast<unsigned int>(n) >= size) {
    path[0] = '\0';
    return false;
  }
  return true;
}

namespace {

dodazez::CFamPrefetch *OpenPrefetch() { return dodazez::PrefetchOf(g_pCZpDb); }

}  // namespace

int ZPFlat_PrefetchFamilies(const long *fileNos, long count, int year, int txMode, int window,
                            int *error) try {
  ZpDbImpl *impl = g_pCZpDb != nullptr ? CZpDbAccess::Impl(g_pCZpDb) : nullptr;
  if (impl == nullptr) return 1;
  if (window <= 0 || fileNos == nullptr || count <= 0) {
    impl->m_prefetch.Stop();
    return 1;
  }
  impl->m_prefetch.Start(impl->m_folder, fileNos, count, year, txMode, static_cast<size_t>(window));
  return 1;
} catch (const std::bad_alloc &) {
  if (dodazez::CFamPrefetch *prefetch = OpenPrefetch()) prefetch->Stop();
  return NoMemory(error) ? 1 : 0;
}

int ZPFlat_PrefetchInOrder(int year, int markedOnly, int txMode, int window, int *error) try {
  if (g_pCZpDb == nullptr) return 1;
  std::vector<long> order;
  long fileNo = 0;
  int err = 0;
  while (g_pCZpDb->NextFamily(&fileNo, year, markedOnly != 0, &err)) order.push_back(fileNo);
  if (err == ENOMEM) {
    if (error != nullptr) *error = ENOMEM;
    return 0;
  }
  return ZPFlat_PrefetchFamilies(order.data(), static_cast<long>(order.size()), year, txMode, window, error);
} catch (const std::bad_alloc &) {
  if (dodazez::CFamPrefetch *prefetch = OpenPrefetch()) prefetch->Stop();
  return NoMemory(error) ? 1 : 0;
}

int ZPFlat_PrefetchWork(int untilStopped) {
  dodazez::CFamPrefetch *prefetch;
  {
    std::lock_guard<std::mutex> lock(g_openMutex);
    prefetch = OpenPrefetch();
    if (prefetch == nullptr || !prefetch->Enter()) return untilStopped != 0 ? 1 : 0;
  }
  return prefetch->Work(untilStopped != 0) ? 1 : 0;
}

long ZPFlat_PrefetchWaiting() {
  dodazez::CFamPrefetch *prefetch = OpenPrefetch();
  return prefetch != nullptr ? static_cast<long>(prefetch->Waiting()) : 0;
}

void ZPFlat_StopPrefetch() {
  if (dodazez::CFamPrefetch *prefetch = OpenPrefetch()) prefetch->Stop();
}

int ZPFlat_IsPrefetching() {
  dodazez::CFamPrefetch *prefetch = OpenPrefetch();
  return prefetch != nullptr && prefetch->Running() ? 1 : 0;
}

// Our stand-in for the host library's page reader: only what zpwkw uses. The
// exported C calls; a handle is checked against the live readers, so a
// released or foreign handle is refused instead of followed. A lack of
// memory is counted and fails the call (ENOMEM where there is an error out).
#include "PQPageRdr.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <unordered_set>

#include "ZPFlat.h"
#include "host/PageReader.h"

using dodazez::CPageReader;

namespace {

// Never destroyed (used from unload hooks), and made in static storage so
// that a lookup never allocates: an empty set holds no heap memory.
std::unordered_set<void *> &LiveReaders() {
  typedef std::unordered_set<void *> Set_t;
  alignas(Set_t) static unsigned char s_storage[sizeof(Set_t)];
  static Set_t *s_live = new (s_storage) Set_t();
  return *s_live;
}

// Readers are made and released on several threads at once (each reader
// is used by one thread at a time).
std::mutex g_liveMutex;

CPageReader *ReaderOf(void *handle) {
  if (handle == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_liveMutex);
  if (LiveReaders().count(handle) == 0) return nullptr;
  return static_cast<CPageReader *>(handle);
}

bool NoMemory(int *error) {
  ZPFlat_NoteAllocFailure();
  if (error != nullptr) *error = ENOMEM;
  return false;
}

}  // namespace

extern "C" {

void *DODAzez_GetPQPageRdrHandle() {
  CPageReader *reader = new (std::nothrow) CPageReader();
  if (reader == nullptr) {
    NoMemory(nullptr);
    return nullptr;
  }
  try {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    LiveReaders().insert(reader);
  } catch (const std::bad_alloc &) {
    delete reader;
    NoMemory(nullptr);
    return nullptr;
  }
  return reader;
}

void DODAzez_ReleasePQPageRdrHandle(void *handle) {
  CPageReader *reader = ReaderOf(handle);
  if (reader == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    LiveReaders().erase(handle);
  }
  delete reader;
}

bool DODAzez_PQPageRdr_StartClientEx(void *handle, long fileNo, long clientId, int version,
                                     int year, int *error) {
  CPageReader *reader = ReaderOf(handle);
  try {
    return reader != nullptr && reader->StartByNumber(fileNo, clientId, version, year, error);
  } catch (const std::bad_alloc &) {
    return NoMemory(error);
  }
}

bool DODAzez_PQPageRdr_StartClient_File(void *handle, const char *path, long clientId, int version,
                                        int, int *error) {
  CPageReader *reader = ReaderOf(handle);
  try {
    return reader != nullptr && reader->StartByPath(path, clientId, version, error);
  } catch (const std::bad_alloc &) {
    return NoMemory(error);
  }
}

bool DODAzez_PQPageRdr_SeekPageFirst(void *handle, const char *pageCode, int, int, int *) {
  CPageReader *reader = ReaderOf(handle);
  return reader != nullptr && reader->SeekPage(pageCode, true, false);
}

bool DODAzez_PQPageRdr_SeekPageNext(void *handle, const char *pageCode, int, int, int *) {
  CPageReader *reader = ReaderOf(handle);
  return reader != nullptr && reader->SeekPage(pageCode, false, false);
}

bool DODAzez_PQPageRdr_SeekPageTableNext(void *handle, const char *pageCode, int, int, int *) {
  CPageReader *reader = ReaderOf(handle);
  return reader != nullptr && reader->SeekPage(pageCode, false, true);
}

bool DODAzez_PQPageRdr_SeekRowFirst(void *handle, const int *fields, int count, int *cursor) {
  CPageReader *reader = ReaderOf(handle);
  return reader != nullptr && reader->SeekRowFirst(fields, count, cursor);
}

bool DODAzez_PQPageRdr_SeekRowNext(void *handle, int *cursor) {
  CPageReader *reader = ReaderOf(handle);
  return reader != nullptr && reader->SeekRowNext(cursor);
}

bool DODAzez_PQPageRdr_GetField(void *handle, int field, char *value, int size, bool) {
  CPageReader *reader = ReaderOf(handle);
  return reader != nullptr && reader->GetField(field, value, size, nullptr);
}

bool DODAzez_PQPageRdr_GetFieldAndType(void *handle, int field, char *value, int size, int *type) {
  CPageReader *reader = ReaderOf(handle);
  return reader != nullptr && reader->GetField(field, value, size, type);
}

bool DODAzez_PQPageRdr_GetKeywordData(void *handle, const QualifiedKeyword_t *keyword, char *value,
                                      int size) {
  CPageReader *reader = ReaderOf(handle);
  return reader != nullptr && reader->GetKeywordData(keyword, value, size);
}

bool DODAzez_PQPageRdr_GetSystemData(void *handle, int number, char *value, int size) {
  CPageReader *reader = ReaderOf(handle);
  return reader != nullptr && reader->GetSystemData(number, value, size);
}

bool DODAzez_PQPageRdr_GetQKeywordDataFirst(void *handle, QualifiedKeyword_t *keyword, char *value,
                                            int size, int *state) {
  CPageReader *reader = ReaderOf(handle);
  return reader != nullptr && reader->GetQKeywordData(keyword, value, size, state, true);
}

bool DODAzez_PQPageRdr_GetQKeywordDataNext(void *handle, QualifiedKeyword_t *keyword, char *value,
                                           int size, int *state) {
  CPageReader *reader = ReaderOf(handle);
  return reader != nullptr && reader->GetQKeywordData(keyword, value, size, state, false);
}

}  // extern "C"

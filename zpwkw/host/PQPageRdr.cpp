// Our stand-in for the host library's page reader: only what zpwkw uses. The
// exported C calls; a handle is checked against the live readers, so a
// released or foreign handle is refused instead of followed. A lack of
// memory is counted and fails the call (ENOMEM where there is an error out).
#include "PQPageRdr.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>

#include "ZPFlat.h"
#include "host/PageReader.h"

using dodazez::CPageReader;

namespace {

// Live readers are found through a table of slots, so that the lookup every
// call makes takes no lock: a handle is a slot's number and the generation
// the slot had when the reader was made. A slot's generation is odd while it
// holds a reader and is moved on when the reader is released, so a released
// or foreign handle is refused instead of followed. Slots come in blocks that
// are never freed (used from unload hooks too); only making and releasing a
// reader takes the lock. Each reader is used by one thread at a time.
struct ReaderSlot_t {
  std::atomic<uint32_t> nGeneration{0};
  std::atomic<CPageReader *> pReader{nullptr};
  uint32_t nNextFree = 0;  // the next free slot's number + 1, under g_slotMutex
};

constexpr uint32_t kSlotsPerBlock = 1024;
constexpr uint32_t kMaxBlocks = 4096;

std::atomic<ReaderSlot_t *> g_slotBlocks[kMaxBlocks];
std::mutex g_slotMutex;
uint32_t g_nSlotsMade = 0;  // under g_slotMutex
uint32_t g_nFirstFree = 0;  // the first free slot's number + 1, under g_slotMutex

ReaderSlot_t *SlotOf(uint32_t number) {
  if (number / kSlotsPerBlock >= kMaxBlocks) return nullptr;
  ReaderSlot_t *block = g_slotBlocks[number / kSlotsPerBlock].load(std::memory_order_acquire);
  return block == nullptr ? nullptr : &block[number % kSlotsPerBlock];
}

void *HandleOf(uint32_t number, uint32_t generation) {
  return reinterpret_cast<void *>((static_cast<uintptr_t>(generation) << 32) | (number + 1u));
}

CPageReader *ReaderOf(void *handle) {
  uintptr_t h = reinterpret_cast<uintptr_t>(handle);
  uint32_t low = static_cast<uint32_t>(h), generation = static_cast<uint32_t>(h >> 32);
  if (low == 0 || (generation & 1u) == 0) return nullptr;
  ReaderSlot_t *slot = SlotOf(low - 1);
  if (slot == nullptr || slot->nGeneration.load(std::memory_order_acquire) != generation)
    return nullptr;
  return slot->pReader.load(std::memory_order_acquire);
}

// A free slot for reader, and its handle; null when no slot can be had.
void *Register(CPageReader *reader) {
  std::lock_guard<std::mutex> lock(g_slotMutex);
  uint32_t number;
  if (g_nFirstFree != 0) {
    number = g_nFirstFree - 1;
    g_nFirstFree = SlotOf(number)->nNextFree;
  } else {
    number = g_nSlotsMade;
    if (number / kSlotsPerBlock >= kMaxBlocks) return nullptr;
    std::atomic<ReaderSlot_t *> &block = g_slotBlocks[number / kSlotsPerBlock];
    if (block.load(std::memory_order_relaxed) == nullptr) {
      ReaderSlot_t *made = new (std::nothrow) ReaderSlot_t[kSlotsPerBlock];
      if (made == nullptr) return nullptr;
      block.store(made, std::memory_order_release);
    }
    ++g_nSlotsMade;
  }
  ReaderSlot_t *slot = SlotOf(number);
  uint32_t generation = slot->nGeneration.load(std::memory_order_relaxed) + 1;
  slot->pReader.store(reader, std::memory_order_relaxed);
  slot->nGeneration.store(generation, std::memory_order_release);
  return HandleOf(number, generation);
}

// Takes the reader of handle out of its slot; null when the handle is not live.
CPageReader *Unregister(void *handle) {
  std::lock_guard<std::mutex> lock(g_slotMutex);
  CPageReader *reader = ReaderOf(handle);
  uint32_t number = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)) - 1;
  ReaderSlot_t *slot = reader != nullptr ? SlotOf(number) : nullptr;
  if (slot == nullptr) return nullptr;
  slot->nGeneration.store(slot->nGeneration.load(std::memory_order_relaxed) + 1,
                          std::memory_order_release);
  slot->pReader.store(nullptr, std::memory_order_relaxed);
  slot->nNextFree = g_nFirstFree;
  g_nFirstFree = number + 1;
  return reader;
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
  void *handle = Register(reader);
  if (handle == nullptr) {
    delete reader;
    NoMemory(nullptr);
  }
  return handle;
}

void DODAzez_ReleasePQPageRdrHandle(void *handle) {
  delete Unregister(handle);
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

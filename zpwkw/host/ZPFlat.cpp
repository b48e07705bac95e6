// Our stand-in for the host library's status helpers, date formatting and
// record access: only what zpwkw uses. The status routines are defined in
// docs/family-file.md ("Status words and bytes").
#include "ZPFlat.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include <sched.h>
#include <unistd.h>

#include "FamFile.h"
#include "ZpDb.h"
#include "host/FamImpl.h"

// Status byte 2 is the federal status number and status byte 1 the Quebec
// one (0: no Quebec return); the two further values are the nibbles passed.
void StatusFromBits(uint32_t, uint32_t, int, uint8_t statusByte2, uint8_t statusByte1,
                    uint8_t lowNibble2, uint8_t highNibble1, uint8_t *federal, uint8_t *quebec,
                    uint8_t *other1, uint8_t *other2) {
  if (federal != nullptr) *federal = statusByte2;
  if (quebec != nullptr) *quebec = statusByte1;
  if (other1 != nullptr) *other1 = static_cast<uint8_t>(lowNibble2 & 0x0F);
  if (other2 != nullptr) *other2 = static_cast<uint8_t>(highNibble1 & 0x0F);
}

bool GetStatusBit(int bit, uint32_t word) {
  if (bit < 0 || bit > 31) return false;
  return ((word >> bit) & 1u) != 0;
}

char *ZPFlat_BinaryDateToYYYYDDMMHHMMSS(uint32_t date, char *buffer) {
  if (buffer == nullptr) return nullptr;
  time_t t = static_cast<time_t>(date);
  struct tm tm;
  if (gmtime_r(&t, &tm) == nullptr) {
    buffer[0] = '\0';
    return buffer;
  }
  // 14 digits and the terminator; the year stays below 2107 for 32-bit dates.
  const int parts[6] = {tm.tm_year + 1900, tm.tm_mday, tm.tm_mon + 1, tm.tm_hour, tm.tm_min, tm.tm_sec};
  char *p = buffer;
  for (int i = 0; i < 6; ++i) {
    unsigned v = static_cast<unsigned>(parts[i]);
    if (i == 0) {
      *p++ = static_cast<char>('0' + v / 1000 % 10);
      *p++ = static_cast<char>('0' + v / 100 % 10);
    }
    *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
  }
  *p = '\0';
  return buffer;
}

int ZPFlat_AccessRec(CFamFile *family, long clientId, int recordType, int version) {
  if (family == nullptr) return 0;
  const dodazez::FamImpl *impl = CFamFileAccess::Impl(family);
  if (impl == nullptr || impl->data == nullptr) return 0;
  const dodazez::MemberData *member = impl->data->FindMember(clientId);
  const dodazez::ReturnData *ret = member != nullptr ? member->FindReturn(version) : nullptr;
  if (ret == nullptr) return 0;
  for (int type : ret->recTypes)
    if (type == recordType) return 1;
  return 0;
}

int ZPFlat_Close() {
  CZpDb::CloseDatabase();
  return 0;
}

namespace {
std::atomic<unsigned long> g_nAllocFailures{0};
std::atomic<unsigned long> g_nSystemFailures{0};
std::atomic<int> g_nLastSystemFailure{0};  // 0 after an allocation failure
}  // namespace

unsigned long ZPFlat_GetAllocFailures() { return g_nAllocFailures.load(std::memory_order_acquire); }

void ZPFlat_NoteAllocFailure() {
  g_nLastSystemFailure.store(0, std::memory_order_release);
  g_nAllocFailures.fetch_add(1, std::memory_order_acq_rel);
}

unsigned long ZPFlat_GetSystemFailures() { return g_nSystemFailures.load(std::memory_order_acquire); }

int ZPFlat_GetLastSystemFailure() { return g_nLastSystemFailure.load(std::memory_order_acquire); }

void ZPFlat_NoteSystemFailure(int err) {
  // The errno first, so that whoever sees the count move finds it.
  g_nLastSystemFailure.store(err != 0 ? err : EIO, std::memory_order_release);
  g_nSystemFailures.fetch_add(1, std::memory_order_acq_rel);
}


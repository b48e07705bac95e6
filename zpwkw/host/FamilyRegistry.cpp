// Our stand-in for the host library's client data store: only what zpwkw
// uses. The registry of live families; entries are weak, so it never keeps
// a family alive, and each owner removes its entry when it lets go.
//
// Families are loaded, looked up and released on every worker at once, so
// the entries are spread over shards by key, each under a lock of its own: a
// family's entry by path and its entry by number may sit in different shards.
// No family is let go under a shard's lock (letting go of one unregisters it,
// which takes a shard's lock in turn).
#include "host/FamilyRegistry.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace dodazez {
namespace {

const size_t kShards = 16;

typedef std::pair<long, int> NumberKey;

struct PathShard {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<const FamilyData>> entries;
};

struct NumberShard {
  std::mutex mutex;
  std::map<NumberKey, std::weak_ptr<const FamilyData>> entries;
};

struct Registry {
  PathShard byPath[kShards];
  NumberShard byNumber[kShards];
};

Registry &TheRegistry() {
  static Registry *s_registry = new Registry();  // never destroyed: used from unload hooks
  return *s_registry;
}

PathShard &ShardOf(const std::string &path) {
  return TheRegistry().byPath[std::hash<std::string>()(path) % kShards];
}

NumberShard &ShardOf(const NumberKey &key) {
  const unsigned long mixed = static_cast<unsigned long>(key.first) * 31u + static_cast<unsigned long>(key.second);
  return TheRegistry().byNumber[mixed % kShards];
}

template <class Shard, class Key>
std::shared_ptr<const FamilyData> Find(Shard &shard, const Key &key) {
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto it = shard.entries.find(key);
  if (it == shard.entries.end()) return nullptr;
  std::shared_ptr<const FamilyData> live = it->second.lock();
  if (live == nullptr) shard.entries.erase(it);
  return live;  // let go of by the caller, after the lock
}

// Removes key's entry when it is data's or dead; what it held alive for the
// check goes after the lock.
template <class Shard, class Key>
void Remove(Shard &shard, const Key &key, const FamilyData *data) {
  std::shared_ptr<const FamilyData> live;
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto it = shard.entries.find(key);
  if (it == shard.entries.end()) return;
  live = it->second.lock();
  if (live == nullptr || live.get() == data) shard.entries.erase(it);
}

}  // namespace

std::shared_ptr<const FamilyData> CFamilyRegistry::Adopt(FamilyData &&loaded) {
  FamilyData *data = new FamilyData(std::move(loaded));
  std::shared_ptr<const FamilyData> shared(data, [](const FamilyData *d) {
    Unregister(d);
    delete d;
  });
  Register(shared);
  return shared;
}

void CFamilyRegistry::Register(const std::shared_ptr<const FamilyData> &data) {
  if (data == nullptr) return;
  if (!data->sPath.empty()) {
    PathShard &shard = ShardOf(data->sPath);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.entries[data->sPath] = data;
  }
  const NumberKey key(data->nFileNo, data->nYear);
  NumberShard &shard = ShardOf(key);
  std::lock_guard<std::mutex> lock(shard.mutex);
  shard.entries[key] = data;
}

void CFamilyRegistry::Unregister(const FamilyData *data) {
  if (data == nullptr) return;
  Remove(ShardOf(data->sPath), data->sPath, data);
  const NumberKey key(data->nFileNo, data->nYear);
  Remove(ShardOf(key), key, data);
}

std::shared_ptr<const FamilyData> CFamilyRegistry::FindByPath(const char *path) {
  if (path == nullptr) return nullptr;
  const std::string key(path);
  return Find(ShardOf(key), key);
}

std::shared_ptr<const FamilyData> CFamilyRegistry::FindByNumber(long fileNo, int year) {
  const NumberKey key(fileNo, year);
  return Find(ShardOf(key), key);
}

}  // namespace dodazez

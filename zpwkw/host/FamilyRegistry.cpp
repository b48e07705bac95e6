// Our stand-in for the host library's client data store: only what zpwkw
// uses. The registry of live families; entries are weak, so it never keeps
// a family alive, and each owner removes its entry when it lets go.
#include "host/FamilyRegistry.h"

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace dodazez {
namespace {

struct Registry {
  std::unordered_map<std::string, std::weak_ptr<const FamilyData>> byPath;
  std::map<std::pair<long, int>, std::weak_ptr<const FamilyData>> byNumber;
};

// Families are loaded and released on several threads at once. Recursive:
// letting go of a family inside a registry call unregisters it.
std::recursive_mutex &RegistryMutex() {
  static std::recursive_mutex *s_mutex = new std::recursive_mutex();  // never destroyed, as the registry
  return *s_mutex;
}

Registry &TheRegistry() {
  static Registry *s_registry = new Registry();  // never destroyed: used from unload hooks
  return *s_registry;
}

template <class Map, class Key>
std::shared_ptr<const FamilyData> Find(Map &map, const Key &key) {
  auto it = map.find(key);
  if (it == map.end()) return nullptr;
  std::shared_ptr<const FamilyData> live = it->second.lock();
  if (live == nullptr) map.erase(it);
  return live;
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
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  Registry &r = TheRegistry();
  if (!data->sPath.empty()) r.byPath[data->sPath] = data;
  r.byNumber[std::make_pair(data->nFileNo, data->nYear)] = data;
}

void CFamilyRegistry::Unregister(const FamilyData *data) {
  if (data == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  Registry &r = TheRegistry();
  auto p = r.byPath.find(data->sPath);
  if (p != r.byPath.end()) {
    std::shared_ptr<const FamilyData> live = p->second.lock();
    if (live == nullptr || live.get() == data) r.byPath.erase(p);
  }
  auto n = r.byNumber.find(std::make_pair(data->nFileNo, data->nYear));
  if (n != r.byNumber.end()) {
    std::shared_ptr<const FamilyData> live = n->second.lock();
    if (live == nullptr || live.get() == data) r.byNumber.erase(n);
  }
}

std::shared_ptr<const FamilyData> CFamilyRegistry::FindByPath(const char *path) {
  if (path == nullptr) return nullptr;
  std::string key(path);
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  return Find(TheRegistry().byPath, key);
}

std::shared_ptr<const FamilyData> CFamilyRegistry::FindByNumber(long fileNo, int year) {
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  return Find(TheRegistry().byNumber, std::make_pair(fileNo, year));
}

}  // namespace dodazez

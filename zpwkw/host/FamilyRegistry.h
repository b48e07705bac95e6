// Our stand-in for the host library's client data store: only what zpwkw
// uses. The loaded families that are alive, by path and by number and year,
// so a page reader started while the export holds a family reuses it
// instead of parsing the file again.
#ifndef DODAZEZ_FAMILYREGISTRY_H
#define DODAZEZ_FAMILYREGISTRY_H

#include <memory>

#include "host/FamilyData.h"

namespace dodazez {

class CFamilyRegistry {
 public:
  // Takes a freshly loaded family and makes it the live family of its path
  // and of its number and year until its last owner lets go of it.
  static std::shared_ptr<const FamilyData> Adopt(FamilyData &&loaded);
  // The live family loaded from path, or null.
  static std::shared_ptr<const FamilyData> FindByPath(const char *path);
  // The live family of fileNo and year, or null.
  static std::shared_ptr<const FamilyData> FindByNumber(long fileNo, int year);

 private:
  static void Register(const std::shared_ptr<const FamilyData> &data);
  static void Unregister(const FamilyData *data);
};

}  // namespace dodazez

#endif

// Helpers of the keyword tests.
#include "KwTestUtil.h"

#include <cstdio>

#include "reference/writer/DictSource.h"
#include "FM_XMLNode.h"
#include "FamFile.h"
#include "FamMem.h"
#include "KwList.h"
#include "SysFileIn.h"
#include "ZpDb.h"

namespace kwtest {

// The tests depend on what is absent as well as on what is present: the numbers 0, 1 and 999 and
// the name XYZ must stay out, or the rows expecting "not recognized" would succeed. The last name
// holds an ampersand, which has to be escaped in XML.
const char kDictionaryText[] =
    "version 9\n"
    "year 23\n"
    "width 12\n"
    "category 0 yeartest=1\n"
    "keyword 101 CONTACTINFO\n"
    "keyword 102 LASTNAME\n"
    "keyword 103 FIRSTNAME\n"
    "keyword 106 INITIAL\n"
    "keyword 107 SIN\n"
    "keyword 205 PHONELIST\n"
    "keyword 345 PHONENUMBER\n"
    "keyword 500 REVIEWED\n"
    "keyword 510 EMPLOYER\n"
    "keyword 511 T4BOX14\n"
    "keyword 520 OTHERINFO attr=0x0200\n"
    "keyword 530 OTHERAMT\n"
    "keyword 531 OTHERCODE attr=0x0001\n"
    "keyword 532 INCOMECODE attr=0x0010\n"
    "keyword 533 NOSPLIT attr=0x0020\n"
    "keyword 540 NOTES\n"
    "keyword 600 PLANNAME\n"
    "keyword 610 PLANG\n"
    "keyword 620 PLANH\n"
    "keyword 701 ADDR&LINE1\n";

// Turns the text into a dictionary file, writes it to a temporary directory and loads it through
// the ordinary reader. The caller owns the list. On failure the result is null and error tells
// why.
CKwList *LoadDictionary(const char *text, std::string *error) {
  CDictSource source;
  std::vector<unsigned char> bytes;
  if (!source.ParseText(text, error) || !source.BuildFile(&bytes, error)) return nullptr;
  zpwkw_test::TempDir dir;
  std::string path = dir.File("dict.ZPE");
  if (!zpwkw_test::WriteFile(path, std::string(bytes.begin(), bytes.end()))) {
    *error = "cannot write " + path;
    return nullptr;
  }
  // Declared after the directory, so it is destroyed first, before the directory that holds its
  // file.
  SysFileIn file;
  CKwList *list = new CKwList;
  int code = 0;
  // If the file does not open, the list is not initialised at all and the reported code stays 0.
  if (!file.Init(path.c_str(), "T1KW", 0, 0, 0) || !list->Init(&file, &code)) {
    *error = "dictionary does not load, code " + std::to_string(code);
    delete list;
    return nullptr;
  }
  return list;
}

// A single byte outside 0x20 to 0x7E sends the whole value into the hex attribute, so A followed
// by 0xE9 is written as 41E9.
std::string KwElement(int id, const std::string &value) {
  bool plain = true;
  for (unsigned char c : value)
    if (c < 0x20 || c > 0x7E) plain = false;
  std::string out = "<k n=\"" + std::to_string(id) + "\"";
  if (!plain) {
    static const char kHex[] = "0123456789ABCDEF";
    out += " hex=\"";
    // The bytes are taken as unsigned, since a negative char would give an index outside the digit
    // table.
    for (unsigned char c : value) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    return out + "\"/>";
  }
  out += ">";
  for (char c : value) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else
      out += c;
  }
  return out + "</k>";
}

// The constructor reports failure through m_error, so a test has to check Ok before it uses the
// household head. The family file is written before the database is opened and the family loaded
// from it.
FamilyDb::FamilyDb(const std::string &clientBody, long fileNo, int year) {
  char name[64];
  snprintf(name, sizeof(name), "F%ld_%04d.xml", fileNo, year);
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<family id=\"" +
                     std::to_string(fileNo) + "\" year=\"" + std::to_string(year) +
                     "\" txmode=\"1\">\n<client id=\"1\" type=\"1\">\n" + clientBody +
                     "\n</client>\n</family>\n";
  if (!zpwkw_test::WriteFile(m_dir.File(name), text)) {
    m_error = "cannot write the family file";
    return;
  }
  int error = 0;
  if (!CZpDb::OpenDatabase(m_dir.Path().c_str(), &error)) {
    m_error = "cannot open the database, errno " + std::to_string(error);
    return;
  }
  m_family = new CFamFile(fileNo, year, 1, false);
  if (!m_family->InitializeFromFile(false)) {
    // The error text belongs to the family object and must be copied before the delete. The
    // pointer is then cleared so that the destructor does not delete it again.
    m_error = m_family->GetLoadError();
    delete m_family;
    m_family = nullptr;
    return;
  }
  m_hh = m_family->GetHH();
  if (m_hh == nullptr) m_error = "the family has no household head";
}

FamilyDb::~FamilyDb() {
  // The family goes first, while the database it was loaded from is still open.
  delete m_family;
  CZpDb::CloseDatabase();
}

bool KwPeer::Ready(int txMode) {
  std::string error;
  CKwList *list = LoadDictionary(kDictionaryText, &error);
  if (list == nullptr) {
    fprintf(stderr, "test dictionary: %s\n", error.c_str());
    return false;
  }
  // The old list is released only after the new one has loaded, so a failed call leaves the peer
  // as it was and Ready can be called again.
  delete m_pKwList;
  m_pKwList = list;
  m_nTxMode = txMode;
  m_nYear = 2023;
  m_bInitialized = true;
  return true;
}

}  // namespace kwtest

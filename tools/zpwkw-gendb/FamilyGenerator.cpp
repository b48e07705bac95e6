// zpwkw-gendb: synthetic families. About 3 clients a family, about 200
// keyword pairs a client (with groups, subgroups and jurisdictions), about
// 20 pages of about 20 fields and a few table pages in the production return.
#include "FamilyGenerator.h"

#include <cstdio>

namespace {

// Writes one family as XML text, made up from a seed and a file number. Family resets the random
// state, picks the client types and calls Client for each, which adds the permanent record through
// Permanent and, for types 1 and 2, a return through Return. They all append to one string and
// draw from one shared state, so adding, removing or moving a draw changes the values that come
// after it in that file. Requested damage is worked in without extra draws.
const char *const kLastNames[] = {"Tremblay", "Gagnon", "Roy", "Côté", "Bouchard", "Gauthier",
                                  "Morin", "Lavoie", "Fortin", "Gagné", "O’Brien", "Smith",
                                  "Nguyen", "Wilson", "Bélanger", "Lévesque"};
const char *const kFirstNames[] = {"Hélène", "Jean", "Marie-Ève", "Luc", "Zoé", "Noé", "Anh",
                                   "Siobhán", "François", "Chloé", "Mathis", "Léa", "Olivia",
                                   "Liam", "Émile", "Maëlle"};
const char *const kCities[] = {"Montréal", "Québec", "Ottawa", "Trois-Rivières", "Gatineau",
                               "Toronto", "Sherbrooke", "Lévis"};
const char *const kForms[] = {"T1A", "T1B", "S2B", "S3", "S5", "S7", "T77", "T22", "TP1", "RL1"};

// N is deduced from the array and the modulo keeps every index in range, so callers can pass a
// draw larger than the list: 18 in a list of 16 picks entry 2.
template <size_t N>
const char *Pick(const char *const (&list)[N], unsigned i) { return list[i % N]; }

// The value goes in without XML escaping, so callers must pass text free of < and &.
void Kw(std::string *out, int n, const std::string &value) {
  *out += "<k n=\"" + std::to_string(n) + "\">" + value + "</k>";
}

// Works in whole cents to avoid floating point rounding: 123456 gives "1234.56" and 5 gives
// "0.05".
std::string Amount(unsigned cents) {
  char text[32];
  snprintf(text, sizeof text, "%u.%02u", cents / 100, cents % 100);
  return text;
}

// Pads with zeros up to width but does not cut longer values: 42 at width 9 gives "000000042".
std::string Digits(unsigned value, int width) {
  char text[32];
  snprintf(text, sizeof text, "%0*u", width, value);
  return text;
}

}  // namespace

// splitmix64: the same sequence on every platform and compiler.
uint64_t CFamilyGenerator::Next() {
  uint64_t z = (m_nState += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Matching is exact and case-sensitive; any other text, the empty string included, gives
// kNoDamage.
CFamilyGenerator::EDamage CFamilyGenerator::DamageNamed(const std::string &text) {
  if (text == "truncated") return kTruncated;
  if (text == "element") return kElement;
  if (text == "type") return kType;
  if (text == "empty") return kEmpty;
  return kNoDamage;
}

std::string CFamilyGenerator::Family(long fileNo, bool headless, EDamage damage) {
  // Restarting the state from seed and file number makes a file independent of the families
  // generated before it.
  m_nState = m_nSeed * 0x100000001B3ull + static_cast<uint64_t>(fileNo);
  std::string out;
  out.reserve(80 * 1024);
  unsigned members = 1 + Below(5);  // 1 to 5, about 3
  bool marked = Below(10) == 0;
  out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<family id=\"" + std::to_string(fileNo) +
         "\" year=\"" + std::to_string(m_nYear) + "\" txmode=\"1\"" + (marked ? " marked=\"1\"" : "") +
         ">\n";
  // Set once a type 2 client exists. It allows at most one of them per family and lets type 4
  // appear only after it.
  bool spouse = false;
  for (unsigned i = 0; i < members; ++i) {
    int type = 1;
    if (i > 0) {
      if (!spouse && Below(3) != 0) {
        type = 2;
        spouse = true;
      } else {
        type = spouse && Below(2) == 0 ? 4 : 3;
      }
    }
    // The written type can differ from the real one, which still decides whether a return follows.
    // A headless family's first client is thus written as 3 but keeps its return. Type damage
    // comes last and wins, putting 5, a value not otherwise used, on the last client.
    int written = type;
    if (headless && type == 1) written = 3;
    if (damage == kType && i + 1 == members) written = 5;
    // With at most five members the ids stay unique across files: file 12 uses 121 to 125, file 13
    // starts at 131.
    Client(&out, fileNo, fileNo * 10 + static_cast<long>(i) + 1, type, written,
           damage == kElement && i == 0);
  }
  out += "</family>\n";
  // The same draws as an undamaged file up to here, so only the damage differs.
  if (damage == kTruncated) out.resize(out.size() / 2);
  // Leaves a string of no bytes at all, not an empty family element.
  if (damage == kEmpty) out.clear();
  return out;
}

void CFamilyGenerator::Client(std::string *out, long fileNo, long clientId, int type, int writtenType,
                              bool badElement) {
  *out += "<client id=\"" + std::to_string(clientId) + "\" type=\"" + std::to_string(writtenType) + "\">\n";
  *out += "<dbrec f0=\"" + std::to_string(clientId) + "\" f32=\"" + std::to_string(fileNo) + "\"/>\n";
  // Kept in a variable because activity is built on it: 86400 is the seconds in a day, so activity
  // falls less than 400 days after created and never before it.
  uint32_t created = 1640995200u + Below(365 * 86400);
  *out += "<summary created=\"" + std::to_string(created) + "\" activity=\"" +
          std::to_string(created + Below(400 * 86400)) + "\" word1=\"" +
          std::to_string(Below(4) << 8) + "\" word2=\"" + std::to_string(Below(2) << 12) +
          "\" byte1=\"" + std::to_string(Below(3)) + "\" byte2=\"" + std::to_string(Below(8)) +
          "\"/>\n";
  Permanent(out, clientId, badElement);
  if (Below(4) == 0) {
    *out += "<rec type=\"22\" sel=\"1\">";
    Kw(out, 600, "RRSP " + Amount(Below(500000)));
    *out += "</rec>\n";
  }
  // CDATA lets the inner document keep its own XML declaration and tags as plain text within the
  // outer one.
  if (Below(3) == 0) {
    *out += "<rec type=\"19\"><text><![CDATA[<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<T4SLIPS><T4><BOX14>" + Amount(Below(9000000)) + "</BOX14></T4></T4SLIPS>]]></text></rec>\n";
  }
  if (type <= 2) Return(out, clientId);
  *out += "</client>\n";
}

void CFamilyGenerator::Permanent(std::string *out, long clientId, bool badElement) {
  *out += "<perm>\n";
  Kw(out, 102, Pick(kLastNames, Below(1000)));
  Kw(out, 103, Pick(kFirstNames, Below(1000)));
  Kw(out, 106, "A");
  Kw(out, 107, Digits(Below(1000000000), 9));
  // Eight digits, from 19500101 to 19991228. Stopping at day 28 keeps the date valid in every
  // month.
  Kw(out, 108, "19" + Digits(50 + Below(50), 2) + Digits(1 + Below(12), 2) + Digits(1 + Below(28), 2));
  Kw(out, 701, std::to_string(1 + Below(9999)) + ", rue de l’Église");
  Kw(out, 703, Pick(kCities, Below(1000)));
  Kw(out, 704, "QC");
  Kw(out, 705, "H2J 1J8");
  Kw(out, 706, "CA");
  Kw(out, 345, "(514) 555-" + Digits(Below(10000), 4));
  Kw(out, 12833, "C" + std::to_string(clientId));
  *out += "\n";
  // Slip groups until the record holds about 200 pairs.
  int pairs = 12;
  int target = 180 + static_cast<int>(Below(40));
  // Markers such as 9998 count as pairs too. A group that has been opened is always finished, so
  // the total can pass the target by up to 7: starting at target - 1, the opening two and the
  // closing six end at target + 7.
  while (pairs < target) {
    *out += "<k n=\"9998\"/>";
    Kw(out, 510, "Employer " + std::to_string(Below(1000)));
    pairs += 2;
    for (int box = 511; box <= 519 && pairs < target; ++box, ++pairs) {
      Kw(out, box, Amount(Below(10000000)));
      if (Below(4) == 0) {
        // About one box in four is followed directly by an extra amount under a number from 9951
        // to 9963. It counts as a pair of its own.
        Kw(out, 9950 + 1 + static_cast<int>(Below(13)), Amount(Below(100000)));
        ++pairs;
      }
    }
    Kw(out, 520, "Other");
    *out += "<k n=\"9988\"/>";
    Kw(out, 530, Amount(Below(100000)));
    Kw(out, 531, std::to_string(Below(99)));
    *out += "<k n=\"9989\"/><k n=\"9999\"/>\n";
    // Covers 520, 9988, 530, 531, 9989 and 9999, which are written even when the target cut the
    // boxes short, so that both markers opened are closed again.
    pairs += 6;
  }
  // The element is named kw where the others are k, while the tags still balance, so the text
  // stays well-formed XML.
  if (badElement) *out += "<kw n=\"102\">not a family file element</kw>";
  *out += "</perm>\n";
}

void CFamilyGenerator::Return(std::string *out, long clientId) {
  *out += "<ret v=\"0\"" + std::string(Below(2) == 0 ? " recs=\"30\"" : "") + ">\n";
  unsigned pages = 18 + Below(5);
  // Page codes P0, P1 and so on are unique, but forms can repeat on neighbours: page 3 drawing 1
  // and page 4 drawing 0 both pick "S5".
  for (unsigned p = 0; p < pages; ++p) {
    *out += "<page code=\"P" + std::to_string(p) + "\" form=\"" + Pick(kForms, p + Below(2)) + "\">";
    unsigned fields = 18 + Below(5);
    for (unsigned f = 0; f < fields; ++f) {
      int n = 100 + static_cast<int>(f) * 10;
      // Fields 100, 140, 180 and so on hold text with t 1; those between hold ten-digit numbers
      // with t 11.
      if (f % 4 == 0)
        *out += "<f n=\"" + std::to_string(n) + "\" t=\"1\">" + Pick(kCities, Below(1000)) + "</f>";
      else
        *out += "<f n=\"" + std::to_string(n) + "\" t=\"11\">" + Digits(Below(100000000), 10) + "</f>";
    }
    *out += "</page>\n";
  }
  // Two to four table pages, all with code S3 and table name TA, so the same code occurs several
  // times in one return.
  unsigned tables = 2 + Below(3);
  for (unsigned t = 0; t < tables; ++t) {
    *out += "<page code=\"S3\" form=\"S3\"><f n=\"10\" t=\"1\">Capital gains</f><table name=\"TA\">";
    unsigned rows = 3 + Below(6);
    for (unsigned r = 0; r < rows; ++r) {
      *out += "<row><f n=\"100\" t=\"1\">Shares " + std::to_string(r) + "</f><f n=\"110\" t=\"20\">" +
              Digits(Below(10000000), 10) + "</f><f n=\"120\" t=\"20\">" + Digits(Below(1000000), 10) +
              "</f></row>";
    }
    *out += "</table></page>\n";
  }
  *out += "<v q=\"345\">(514) 555-" + Digits(Below(10000), 4) + "</v>\n";
  // Each occurrence writes a value at 205 and another nested below it, as in 101..E2..205 and
  // 101..E2..205..E1..345.
  for (int occ = 1; occ <= 3; ++occ) {
    *out += "<v q=\"101..E" + std::to_string(occ) + "..205\">Contact " + std::to_string(occ) + "</v>";
    *out += "<v q=\"101..E" + std::to_string(occ) + "..205..E1..345\">(514) 555-" +
            Digits(Below(10000), 4) + "</v>\n";
  }
  // Uses the box numbers of the slip groups in Permanent, but with fresh draws, so the amounts are
  // not meant to agree.
  for (int kw = 511; kw <= 519; ++kw)
    *out += "<v q=\"" + std::to_string(kw) + "\">" + Amount(Below(10000000)) + "</v>";
  *out += "\n<sd n=\"12\">" + std::to_string(m_nYear) + "</sd><sd n=\"1\">" +
          std::to_string(clientId) + "</sd>\n</ret>\n";
}

// The peer of zpwkw-export in the scaling benchmark: what an engineer who
// knows pugixml writes to export the same family files with the request
// bench/e2e/request.xml (keywords with groups, subgroups and jurisdictions,
// a tax return with its form list, computed fields, a table and two page
// dumps, statuses). P workers load and print families; the calling thread
// writes them in order into one durable file (temporary file, fsync,
// rename, folder fsync), or each worker writes each family's file durably
// (its own fsync and rename; the folder is synced once at the end).
// With P = 1 everything runs on the calling thread.
//
// Usage: pugi_peer -j P --dict DICT.txt --forms FORMS.txt DB_DIR (--out FILE | --per-family DIR)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

std::unordered_map<int, std::string> g_names;          // keyword number -> name
std::unordered_map<std::string, std::string> g_forms;  // form code -> English description
const char kJur[] = "  QCNLPENSNBONMBSKABBCYTNT          NU";  // 9950 + i -> two letters

struct StringWriter : pugi::xml_writer {
  std::string *out;
  void write(const void *data, size_t size) override { out->append(static_cast<const char *>(data), size); }
};

bool ReadFile(const std::string &path, std::string *text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) { close(fd); return false; }
  text->resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < text->size()) {
    ssize_t n = read(fd, &(*text)[got], text->size() - got);
    if (n <= 0) { close(fd); return false; }
    got += static_cast<size_t>(n);
  }
  close(fd);
  return true;
}

bool WriteAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// path written durably: a temporary file beside it, fsync, rename.
bool WriteDurable(const std::string &path, const std::string &bytes) {
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

bool SyncFolder(const std::string &dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

std::string Date(unsigned long t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm;
  gmtime_r(&tt, &tm);
  char s[32];
  snprintf(s, sizeof s, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mday, tm.tm_mon + 1,
           tm.tm_hour, tm.tm_min, tm.tm_sec);
  return s;
}

// An amount whose last five digits count (field types 11 and 20).
long LastFive(const char *s) {
  size_t n = strlen(s);
  return atol(n > 5 ? s + n - 5 : s);
}

void Kw(pugi::xml_node parent, int n, const char *value) {
  auto it = g_names.find(n);
  pugi::xml_node kw = parent.append_child("KW");
  kw.append_attribute("name") = it != g_names.end() ? it->second.c_str() : "";
  kw.append_attribute("id") = n;
  kw.append_child("VALUE").text() = value;
}

void Keywords(pugi::xml_node client, pugi::xml_node perm) {
  pugi::xml_node out = client.append_child("KEYWORDS");
  out.append_attribute("type") = "exportimport";
  static const int kFixed[] = {102, 103, 106, 107, 108, 701, 702, 704, 705, 706};
  const char *fixed[10] = {};
  for (pugi::xml_node k : perm.children("k")) {
    int n = k.attribute("n").as_int();
    for (int i = 0; i < 10; ++i)
      if (kFixed[i] == n && fixed[i] == nullptr) fixed[i] = k.text().get();
  }
  for (int i = 0; i < 10; ++i)
    if (fixed[i] != nullptr) Kw(out, kFixed[i], fixed[i]);
  pugi::xml_node at = out, last;
  bool open = false;  // a group (9998) was opened and awaits its heading
  for (pugi::xml_node k : perm.children("k")) {
    int n = k.attribute("n").as_int();
    if (n == 9998) { open = true; continue; }
    if (n == 9988) {
      // A subgroup is headed by the keyword before it.
      if (!last) continue;
      pugi::xml_node sub = at.insert_child_before("SUBGROUP", last);
      sub.append_attribute("name") = last.attribute("name").value();
      sub.append_attribute("id") = last.attribute("id").value();
      sub.append_move(last);
      at = sub;
      continue;
    }
    if (n == 9999 || n == 9989) { if (at != out) at = at.parent(); continue; }
    if (n >= 9950 && n <= 9969) {
      if (!last) continue;
      char tag[16] = "VALUE_";
      int i = n - 9950;
      tag[6] = kJur[2 * i] == ' ' ? '_' : kJur[2 * i];
      tag[7] = kJur[2 * i + 1] == ' ' ? '_' : kJur[2 * i + 1];
      tag[8] = 0;
      last.append_child(tag).text() = k.text().get();
      continue;
    }
    if (open) {
      auto it = g_names.find(n);
      at = at.append_child("GROUP");
      at.append_attribute("name") = it != g_names.end() ? it->second.c_str() : "";
      at.append_attribute("id") = n;
      open = false;
    }
    Kw(at, n, k.text().get());
    last = at.last_child();
  }
}

pugi::xml_node Page(pugi::xml_node ret, const char *code) {
  return ret.find_child_by_attribute("page", "code", code);
}

const char *Field(pugi::xml_node page, int n) {
  for (pugi::xml_node f : page.children("f"))
    if (f.attribute("n").as_int() == n) return f.text().get();
  return "";
}

void TaxReturn(pugi::xml_node client, pugi::xml_node ret) {
  pugi::xml_node out = client.append_child("TAXRETURN");
  if (!ret) return;
  pugi::xml_node list = out.append_child("FORMLIST");
  std::vector<std::pair<std::string, int>> forms;
  for (pugi::xml_node page : ret.children("page")) {
    std::string form = page.attribute("form").value();
    auto it = std::find_if(forms.begin(), forms.end(), [&](const auto &f) { return f.first == form; });
    if (it == forms.end()) forms.emplace_back(form, 1); else ++it->second;
  }
  for (const auto &f : forms) {
    pugi::xml_node e = list.append_child("FORM");
    e.append_attribute("code") = f.first.c_str();
    e.append_attribute("occurrences") = f.second;
    auto it = g_forms.find(f.first);
    e.append_attribute("descrip") = it != g_forms.end() ? it->second.c_str() : "";
  }
  pugi::xml_node amounts = out.append_child("Amounts");
  pugi::xml_node p1 = Page(ret, "P1");
  long income = LastFive(Field(p1, 110));
  amounts.append_child("Income").text() = income;
  char total[32];
  snprintf(total, sizeof total, "%.2f", static_cast<double>(income + LastFive(Field(p1, 120))));
  amounts.append_child("Total").text() = total;
  pugi::xml_node gains = amounts.append_child("Gains");
  for (pugi::xml_node page : ret.children("page")) {
    pugi::xml_node table = page.find_child_by_attribute("table", "name", "TA");
    if (strcmp(page.attribute("code").value(), "S3") != 0 || !table) continue;
    for (pugi::xml_node row : table.children("row")) {
      pugi::xml_node r = gains.append_child("Row");
      pugi::xml_node a = r.append_child("ROWFIELD");
      a.append_attribute("id") = 100;
      a.text() = Field(row, 100);
      pugi::xml_node b = r.append_child("ROWFIELD");
      b.append_attribute("id") = 110;
      b.text() = LastFive(Field(row, 110));
    }
    break;  // the first instance of the table
  }
  static const struct { const char *code; int fields[3]; } kDumps[] = {{"P1", {100, 110, 150}},
                                                                       {"P2", {100, 110, 0}}};
  for (const auto &d : kDumps) {
    pugi::xml_node page = Page(ret, d.code);
    if (!page) continue;
    pugi::xml_node e = out.append_child("PAGECODE");
    e.append_attribute("id") = d.code;
    for (int n : d.fields) {
      if (n == 0) break;
      pugi::xml_node f = e.append_child("FIELD");
      f.append_attribute("id") = n;
      f.text() = Field(page, n);
    }
  }
}

void Statuses(pugi::xml_node client, pugi::xml_node sum) {
  pugi::xml_node out = client.append_child("STATUSES");
  if (!sum) return;
  unsigned long w1 = strtoul(sum.attribute("word1").value(), nullptr, 0);
  unsigned long w2 = strtoul(sum.attribute("word2").value(), nullptr, 0);
  out.append_child("STATUS_FEDERAL").text() = sum.attribute("byte2").as_uint();
  if (sum.attribute("byte1").as_uint() != 0)
    out.append_child("STATUS_QUEBEC").text() = sum.attribute("byte1").as_uint();
  if (w1 & 0x100) out.append_child("STATUS_EFILE_CONSENT").text() = "true";
  if (w1 & 0x200) out.append_child("STATUS_EFILE_CONSENT_QUEBEC").text() = "true";
  if (w2 & 0x1000) out.append_child("STATUS_GOT_TAX_DOCS").text() = "true";
  out.append_child("STATUS_LAST_ACTIVITY").text() = Date(sum.attribute("activity").as_uint()).c_str();
  out.append_child("STATUS_CREATE_TIME").text() = Date(sum.attribute("created").as_uint()).c_str();
}

// One family file's FAMILY element, printed; false when it does not load.
bool ExportFamily(const std::string &dir, const std::string &name, std::string *out) {
  std::string text;
  if (!ReadFile(dir + "/" + name, &text)) return false;
  pugi::xml_document in;
  if (!in.load_buffer_inplace(&text[0], text.size())) return false;
  pugi::xml_node family = in.child("family");
  pugi::xml_document doc;
  pugi::xml_node fam = doc.append_child("FAMILY");
  fam.append_attribute("id") = family.attribute("id").value();
  std::vector<pugi::xml_node> clients;
  for (pugi::xml_node c : family.children("client")) clients.push_back(c);
  std::stable_sort(clients.begin(), clients.end(), [](pugi::xml_node a, pugi::xml_node b) {
    return a.attribute("type").as_int() < b.attribute("type").as_int();
  });
  static const char *const kType[] = {"unknown", "HH", "SPS", "DEP_HH", "DEP_SPS"};
  for (pugi::xml_node c : clients) {
    pugi::xml_node client = fam.append_child("CLIENT");
    client.append_attribute("file") = name.c_str();
    client.append_attribute("id") = c.attribute("id").value();
    int type = c.attribute("type").as_int();
    client.append_attribute("type") = kType[type >= 1 && type <= 4 ? type : 0];
    pugi::xml_node perm = c.child("perm");
    client.append_attribute("clientcode") =
        perm.find_child_by_attribute("k", "n", "12833").text().get();
    Keywords(client, perm);
    TaxReturn(client, c.find_child_by_attribute("ret", "v", "0"));
    Statuses(client, c.child("summary"));
  }
  StringWriter w;
  w.out = out;
  doc.save(w, "", pugi::format_raw | pugi::format_no_declaration);
  return true;
}

void LoadNames(const char *dict, const char *forms) {
  FILE *f = fopen(dict, "r");
  char line[1024];
  while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
    int n;
    char name[256];
    if (sscanf(line, "keyword %d %255s", &n, name) == 2) g_names[n] = name;
  }
  if (f != nullptr) fclose(f);
  f = fopen(forms, "r");
  while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
    char code[16];
    const char *en = strstr(line, " en=\"");
    if (sscanf(line, "form %15s", code) != 1 || en == nullptr) continue;
    en += 5;
    g_forms[code] = std::string(en, strcspn(en, "\""));
  }
  if (f != nullptr) fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
  int jobs = 1;
  const char *dict = "", *forms = "", *outFile = nullptr, *perFamily = nullptr;
  std::string db;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-j" && i + 1 < argc) jobs = atoi(argv[++i]);
    else if (a == "--dict" && i + 1 < argc) dict = argv[++i];
    else if (a == "--forms" && i + 1 < argc) forms = argv[++i];
    else if (a == "--out" && i + 1 < argc) outFile = argv[++i];
    else if (a == "--per-family" && i + 1 < argc) perFamily = argv[++i];
    else db = a;
  }
  if (db.empty() || (outFile == nullptr) == (perFamily == nullptr) || jobs < 1) {
    fprintf(stderr, "usage: pugi_peer -j P --dict D --forms F DB (--out FILE | --per-family DIR)\n");
    return 2;
  }
  LoadNames(dict, forms);
  // The family files in family number order, as the export walks them.
  std::vector<std::pair<long, std::string>> files;
  if (DIR *d = opendir(db.c_str())) {
    while (dirent *e = readdir(d)) {
      long n;
      int year;
      if (sscanf(e->d_name, "F%ld_%d.xml", &n, &year) == 2) files.emplace_back(n, e->d_name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  size_t count = files.size();
  std::atomic<bool> failed{false};

  if (perFamily != nullptr) {
    std::atomic<size_t> next{0};
    auto work = [&] {
      std::string bytes;
      for (size_t i; (i = next.fetch_add(1)) < count;) {
        bytes.assign("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZEPRA_EXPORT_RESPONSE><FAMILIES>");
        bool ok = ExportFamily(db, files[i].second, &bytes);
        bytes += "</FAMILIES></ZEPRA_EXPORT_RESPONSE>\n";
        if (!ok || !WriteDurable(std::string(perFamily) + "/" + std::to_string(files[i].first) + ".XML", bytes))
          failed = true;
      }
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < jobs; ++t) workers.emplace_back(work);
    work();
    for (std::thread &t : workers) t.join();
    if (!SyncFolder(perFamily)) failed = true;
    return failed ? 1 : 0;
  }

  std::string tmp = std::string(outFile) + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 1;
  char head[256];
  snprintf(head, sizeof head,
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZEPRA_EXPORT_RESPONSE><TIMESTART>%s"
           "</TIMESTART><YEAR>2023</YEAR><PRODUCT>ZPT1</PRODUCT><FAMILIES>",
           Date(static_cast<unsigned long>(time(nullptr))).c_str());
  bool ok = WriteAll(fd, head, strlen(head));
  if (jobs == 1) {
    std::string bytes;
    for (size_t i = 0; ok && i < count; ++i) {
      bytes.clear();
      ok = ExportFamily(db, files[i].second, &bytes) && WriteAll(fd, bytes.data(), bytes.size());
    }
  } else {
    // P workers (the calling thread one of them) take families in turn and
    // leave each one's bytes in its slot of a window of 8 slots per worker;
    // whoever finds the next slot to write filled writes it and those after
    // it that are filled, while the others go on.
    const size_t window = 8 * static_cast<size_t>(jobs);
    std::vector<std::string> slots(window);
    std::vector<char> ready(window, 0);
    std::mutex lock;
    std::condition_variable slotFree;
    size_t next = 0, written = 0;
    int waiting = 0;
    bool writing = false;
    auto work = [&] {
      std::string bytes;
      for (;;) {
        size_t i;
        {
          std::unique_lock<std::mutex> hold(lock);
          ++waiting;
          slotFree.wait(hold, [&] { return next >= count || next < written + window || failed; });
          --waiting;
          if (next >= count || failed) return;
          i = next++;
        }
        bytes.clear();
        if (!ExportFamily(db, files[i].second, &bytes)) failed = true;
        std::unique_lock<std::mutex> hold(lock);
        slots[i % window].swap(bytes);
        ready[i % window] = 1;
        if (failed) slotFree.notify_all();
        if (writing) continue;
        writing = true;
        while (!failed && written < count && ready[written % window]) {
          bytes.swap(slots[written % window]);
          ready[written % window] = 0;
          hold.unlock();
          bool wrote = WriteAll(fd, bytes.data(), bytes.size());
          hold.lock();
          if (!wrote) failed = true;
          ++written;
          if (waiting > 0) slotFree.notify_one();  // one slot freed, one family to take
        }
        writing = false;
        if (failed) slotFree.notify_all();
      }
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < jobs; ++t) workers.emplace_back(work);
    work();
    for (std::thread &t : workers) t.join();
    ok = ok && !failed && written == count;
  }
  static const char kTail[] = "</FAMILIES></ZEPRA_EXPORT_RESPONSE>\n";
  ok = ok && !failed && WriteAll(fd, kTail, sizeof kTail - 1) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), outFile) != 0) {
    unlink(tmp.c_str());
    return 1;
  }
  std::string dir = outFile;
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : dir.substr(0, slash == 0 ? 1 : slash);
  return SyncFolder(dir) ? 0 : 1;
}

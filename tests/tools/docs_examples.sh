#!/usr/bin/env bash
# Every example of the documentation runs clean on the sample. Each request
# of an xml block in README.md and docs/*.md, and each request of the
# sample, is checked with the sample database (no warning) and exported
# (exit 0, nothing left out, a well-formed response). Each tool command of
# the README, of docs/zpwkw-export.md and of the manual pages' EXAMPLES runs
# with exit 0 and no warning, its paths made the sample's: db, refs and
# request.xml (without its FAMILY and CLIENT lists where the families come
# from the database, which does not read them).
set -u
src=$ZPWKW_SOURCE_DIR
bin=$ZPWKW_BIN_DIR
refs=$ZPWKW_SAMPLE_REFS
db=$src/data/sample/db
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The examples, as files: requests/N.xml (with a line naming where each
# stands) and commands.txt (one command a line, the file it stands in first).
mkdir "$tmp/requests" "$tmp/run"
python3 - "$src" "$tmp" <<'PY'
import glob, os, re, sys
src, tmp = sys.argv[1], sys.argv[2]
docs = [os.path.join(src, "README.md")] + sorted(glob.glob(os.path.join(src, "docs", "*.md")))
n = 0
with open(os.path.join(tmp, "where.txt"), "w") as where:
    for path in docs:
        text = open(path, encoding="utf-8").read()
        for m in re.finditer(r"^```xml\n(.*?)^```", text, re.S | re.M):
            if "<CLIENTTEMPLATE" not in m.group(1):
                continue
            n += 1
            line = text.count("\n", 0, m.start()) + 2
            open(os.path.join(tmp, "requests", "%d.xml" % n), "w", encoding="utf-8").write(m.group(1))
            where.write("%d.xml %s:%d\n" % (n, os.path.relpath(path, src), line))
commands = []
def take(path, line, command):
    command = command.split("  #")[0].strip()
    if not command or "DIR" in command or "[OPTION]" in command or "REQUEST" in command:
        return
    commands.append("%s:%d\t%s" % (os.path.relpath(path, src), line, command))
for path in [os.path.join(src, "README.md"), os.path.join(src, "docs", "zpwkw-export.md")]:
    for i, line in enumerate(open(path, encoding="utf-8"), 1):
        # indented code lines, and the commands in backticks of the README's tool table
        if re.match(r"^    (build/bin/)?zpwkw-(export|dict|forms|gendb|db) ", line):
            take(path, i, line)
        elif line.startswith("| `zpwkw-"):
            for c in re.findall(r"`(build/bin/zpwkw-[^`]*)`", line):
                take(path, i, c)
for path in sorted(glob.glob(os.path.join(src, "docs", "man", "*.1"))):
    lines = open(path, encoding="utf-8").read().split("\n")
    if ".SH EXAMPLES" not in lines:
        continue
    start = lines.index(".SH EXAMPLES")
    i = start + 1
    while i < len(lines) and not lines[i].startswith(".SH"):
        line, at = lines[i], i + 1
        while line.endswith("\\e") and i + 1 < len(lines):  # a command continued on the next line
            i += 1
            line = line[:-2] + " " + lines[i].strip()
        line = line.replace("\\-", "-")
        if line.startswith("$ "):
            line = line[2:]
        # commands, not the output shown after them ("zpwkw-db: db: ...")
        if re.match(r"zpwkw-[a-z]+ ", line):
            take(path, at, line)
        i += 1
open(os.path.join(tmp, "commands.txt"), "w").write("\n".join(commands) + "\n")
PY
[ -s "$tmp/where.txt" ] || fail "no request example found in the documentation"

# The requests: the documentation's and the sample's.
for f in "$src"/data/sample/request.xml "$src"/data/sample/requests/*.xml; do
  n=$(( $(ls "$tmp/requests" | wc -l) + 1 ))
  cp "$f" "$tmp/requests/$n.xml"
  echo "$n.xml ${f#"$src"/}" >>"$tmp/where.txt"
done
while read -r file where; do
  request=$tmp/requests/$file
  "$bin/zpwkw-export" --check --db "$db" --refs "$refs" "$request" 2>"$tmp/err"
  [ $? = 0 ] && [ ! -s "$tmp/err" ] || fail "$where: the check says: $(head -c 600 "$tmp/err")"
  "$bin/zpwkw-export" -q --db "$db" --refs "$refs" --out "$tmp/response.xml" --report "$tmp/report.json" "$request" \
    2>"$tmp/err" || fail "$where: the export failed: $(head -c 300 "$tmp/err")"
  xmllint --noout "$tmp/response.xml" || fail "$where: the response is not well-formed"
  python3 - "$tmp/report.json" <<'PY' || fail "$where: the export left something out: $(cat "$tmp/left")"
import json, sys
report = json.load(open(sys.argv[1]))
left = {cause: v["count"] for cause, v in report["left_out"].items() if v["count"]}
open(sys.argv[1].replace("report.json", "left"), "w").write(json.dumps(left))
sys.exit(1 if left or not report["written"] else 0)
PY
done <"$tmp/where.txt"

# The commands, in the order they stand (a later one may read what an earlier
# one wrote), each in the same folder of its own.
sed '/<FAMILIES/,/<\/CLIENTS>/d' "$src/data/sample/request.xml" >"$tmp/template.xml"
count=0
while IFS=$'\t' read -r where command; do
  [ -n "$command" ] || continue
  request=$src/data/sample/request.xml
  case $command in *--families*|*--per-family*) request=$tmp/template.xml ;; esac
  words=()
  for w in $command; do
    case $w in
      build/bin/*) w=$bin/${w#build/bin/} ;;
      zpwkw-export|zpwkw-dict|zpwkw-forms|zpwkw-gendb|zpwkw-db) w=$bin/$w ;;
      data/sample/db|db|'$d/db'|/usr/local/share/zpwkw/sample/db) w=$db ;;
      build/sample/refs|refs|'$d/refs') w=$refs ;;
      /usr/local/share/zpwkw/sample/refs/*) w=$refs/${w##*/} ;;
      data/sample/request.xml|request.xml|'$d/request.xml') w=$request ;;
      data/*) w=$src/$w ;;
      *.dict|*.forms) [ -e "$src/data/sample/refs/$w" ] && w=$src/data/sample/refs/$w ;;
      /tmp/*) w=$tmp/run/${w#/tmp/} ;;
    esac
    words+=("$w")
  done
  count=$((count + 1))
  (cd "$tmp/run" && "${words[@]}") >"$tmp/out" 2>"$tmp/err"
  status=$?
  [ "$status" = 0 ] || fail "$where: '$command' exits $status: $(head -c 300 "$tmp/err")"
  grep -q 'warning' "$tmp/err" && fail "$where: '$command' warns: $(grep -m 3 warning "$tmp/err")"
done <"$tmp/commands.txt"
[ "$count" -gt 5 ] || fail "only $count commands found in the documentation"

echo "$(wc -l <"$tmp/where.txt") requests, $count commands, $failures failure(s)"
[ "$failures" = 0 ]

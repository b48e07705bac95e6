#!/usr/bin/env python3
"""Validates zpwkw-export reports against docs/schema/report.schema.json.

usage: check_report.py SCHEMA REPORT [KEY=VALUE]...

The schema is read and applied with the standard library: the keywords it
uses (type, const, enum, required, properties, additionalProperties, items,
maxItems, minimum, $ref within the document) are checked, and any other
keyword is refused, so the schema cannot grow a rule this check ignores.
When the jsonschema module is there, it validates the report as well.
Each KEY=VALUE then checks one value of the report: KEY is a dotted path
("left_out.list_ended.count", "left_out.section_failed.first.0.what"),
VALUE is compared as JSON (a number, true, null) or else as text; KEY~TEXT
checks that the value, as text, holds TEXT.
"""
import json
import sys

ANNOTATIONS = {"$schema", "$id", "title", "description", "$defs"}
TYPES = {
    "object": lambda v: isinstance(v, dict),
    "array": lambda v: isinstance(v, list),
    "string": lambda v: isinstance(v, str),
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
    "boolean": lambda v: isinstance(v, bool),
    "null": lambda v: v is None,
}


def validate(root, schema, value, where, errors):
    for key in schema:
        if key not in ANNOTATIONS and key not in (
                "type", "const", "required", "properties", "additionalProperties",
                "items", "maxItems", "minimum", "$ref", "enum"):
            errors.append("%s: the schema uses %s, which this check does not know" % (where, key))
    if "$ref" in schema:
        ref = schema["$ref"]
        if not ref.startswith("#/"):
            errors.append("%s: $ref %s is not within the document" % (where, ref))
            return
        target = root
        for part in ref[2:].split("/"):
            target = target[part]
        validate(root, target, value, where, errors)
    if "type" in schema:
        types = schema["type"] if isinstance(schema["type"], list) else [schema["type"]]
        if not any(TYPES[t](value) for t in types):
            errors.append("%s: %r is not of type %s" % (where, value, "/".join(types)))
            return
    if "enum" in schema and value not in schema["enum"]:
        errors.append("%s: %r is not one of %r" % (where, value, schema["enum"]))
    if "const" in schema and value != schema["const"]:
        errors.append("%s: %r is not %r" % (where, value, schema["const"]))
    if "minimum" in schema and TYPES["number"](value) and value < schema["minimum"]:
        errors.append("%s: %r is below %r" % (where, value, schema["minimum"]))
    if isinstance(value, dict):
        for key in schema.get("required", []):
            if key not in value:
                errors.append("%s: %s is missing" % (where, key))
        properties = schema.get("properties", {})
        for key, item in value.items():
            if key in properties:
                validate(root, properties[key], item, where + "." + key, errors)
            elif schema.get("additionalProperties", True) is False:
                errors.append("%s: %s is not in the schema" % (where, key))
    if isinstance(value, list):
        if "maxItems" in schema and len(value) > schema["maxItems"]:
            errors.append("%s: %d items, at most %d" % (where, len(value), schema["maxItems"]))
        if "items" in schema:
            for i, item in enumerate(value):
                validate(root, schema["items"], item, "%s.%d" % (where, i), errors)


def one_line_texts(value, where, errors):
    """Every text of the report is one line, without control characters."""
    if isinstance(value, str):
        if any(ord(c) < 0x20 for c in value) or value != value.strip():
            errors.append("%s: %r is not one clean line" % (where, value))
    elif isinstance(value, dict):
        for key, item in value.items():
            one_line_texts(item, where + "." + key, errors)
    elif isinstance(value, list):
        for i, item in enumerate(value):
            one_line_texts(item, "%s.%d" % (where, i), errors)


def lookup(report, path):
    value = report
    for part in path.split("."):
        value = value[int(part)] if isinstance(value, list) else value[part]
    return value


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    with open(sys.argv[2], "rb") as f:
        raw = f.read()
    try:
        report = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        print("%s: not JSON in UTF-8: %s" % (sys.argv[2], e))
        return 1
    errors = []
    validate(schema, schema, report, "report", errors)
    one_line_texts(report, "report", errors)
    try:
        import jsonschema  # optional
        for e in jsonschema.Draft202012Validator(schema).iter_errors(report):
            errors.append("jsonschema: %s" % e.message)
    except ImportError:
        pass
    for check in sys.argv[3:]:
        contains = "~" in check and ("=" not in check or check.index("~") < check.index("="))
        key, want = check.split("~" if contains else "=", 1)
        try:
            got = lookup(report, key)
        except (KeyError, IndexError, ValueError, TypeError):
            errors.append("%s: not in the report" % key)
            continue
        if contains:
            if want not in str(got):
                errors.append("%s is %r, which does not hold %r" % (key, got, want))
            continue
        try:
            expected = json.loads(want)
        except ValueError:
            expected = want
        if got != expected:
            errors.append("%s is %r, expected %r" % (key, got, expected))
    for e in errors:
        print("%s: %s" % (sys.argv[2], e))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())

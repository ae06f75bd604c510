#!/usr/bin/python3
"""Validates CFX messages (one file each) against the committed JSON Schema.

usage: validate.py SCHEMA MESSAGE...   exit 0 when every message validates, 1 otherwise
(each failure printed), 2 when the schema itself is not a valid 2020-12 schema.
"""
import json
import sys

import jsonschema


def main() -> int:
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    try:
        jsonschema.Draft202012Validator.check_schema(schema)
    except jsonschema.SchemaError as e:
        print(f"schema: {e.message}")
        return 2
    validator = jsonschema.Draft202012Validator(schema, format_checker=jsonschema.FormatChecker())
    bad = 0
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            message = json.loads(f.read().decode("utf-8"))
        for error in validator.iter_errors(message):
            bad += 1
            where = "/".join(str(p) for p in error.absolute_path)
            print(f"{path}: {where}: {error.message}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

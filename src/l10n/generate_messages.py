#!/usr/bin/env python3
"""Generates the localisation accessor and the message tables from messages.json.

messages.json is an ordered list of {"key", "parameters", "en", "ko"}. The order is the order in
which the keys were declared; it is kept for the accessor and its metadata. The tables list their
keys in ascending character-code order, and the argument messages are numbered m0, m1, ... in that
order, the same number in both locales.

Usage: generate_messages.py <messages.json> <output dir>
Writes <output dir>/l10n/lt.h, lt.cpp and message_tables.cpp. A broken catalogue (a repeated key,
a placeholder that names no parameter, an empty text) stops the build with a message.
"""

import json
import os
import re
import sys

LOCALES = [("en", "english"), ("ko", "korean")]
IDENTIFIER = re.compile(r"^[A-Za-z][A-Za-z0-9_]*$")
PLACEHOLDER = re.compile(r"\{([A-Za-z][A-Za-z0-9_]*)\}")
CPP_KEYWORDS = {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char",
    "class", "const", "continue", "default", "delete", "do", "double", "else", "enum",
    "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline",
    "int", "long", "mutable", "namespace", "new", "noexcept", "not", "nullptr", "operator",
    "or", "private", "protected", "public", "register", "return", "short", "signed", "sizeof",
    "static", "struct", "switch", "template", "this", "throw", "true", "try", "typedef",
    "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "while", "xor",
}
# Names the accessor itself declares.
RESERVED_NAMES = {"of", "load", "metadata", "Lt"}


class CatalogueError(Exception):
    pass


def fail(message):
    raise CatalogueError(message)


def check_identifier(name, what):
    if not IDENTIFIER.match(name) or "__" in name or name in CPP_KEYWORDS:
        fail(f"{what} {name!r} is not usable as a C++ name")


def split_template(text, parameters, key, locale):
    """Splits a template into literal segments and parameter names (as ("param", name))."""
    segments = []
    pos = 0
    for match in PLACEHOLDER.finditer(text):
        name = match.group(1)
        if name not in parameters:
            fail(f"{key} ({locale}): unknown placeholder {{{name}}}")
        if match.start() > pos:
            segments.append(("text", text[pos:match.start()]))
        segments.append(("param", name))
        pos = match.end()
    if pos < len(text):
        segments.append(("text", text[pos:]))
    for kind, value in segments:
        if kind == "text" and ("{" in value or "}" in value):
            fail(f"{key} ({locale}): stray brace in template")
    used = [value for kind, value in segments if kind == "param"]
    if len(used) != len(set(used)):
        fail(f"{key} ({locale}): a parameter is used twice")
    if locale == "en" and used != parameters:
        fail(f"{key}: the English template must use every parameter once, in order")
    return segments


def load_catalogue(path):
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)
    if not isinstance(entries, list) or not entries:
        fail("the catalogue must be a non-empty list")
    seen = {}
    catalogue = []
    for index, entry in enumerate(entries):
        if not isinstance(entry, dict) or set(entry) != {"key", "parameters", "en", "ko"}:
            fail(f"entry {index} must have exactly key, parameters, en and ko")
        key = entry["key"]
        if not isinstance(key, str):
            fail(f"entry {index}: the key must be a text")
        check_identifier(key, "key")
        if key in RESERVED_NAMES:
            fail(f"key {key!r} clashes with a name of the accessor")
        folded = key.lower()
        if folded in seen:
            fail(f"key {key!r} repeats {seen[folded]!r} (letter case ignored)")
        seen[folded] = key
        parameters = entry["parameters"]
        if not isinstance(parameters, list) or not all(isinstance(p, str) for p in parameters):
            fail(f"{key}: parameters must be a list of texts")
        if len(parameters) != len(set(parameters)):
            fail(f"{key}: a parameter name repeats")
        for parameter in parameters:
            check_identifier(parameter, f"{key}: parameter")
        item = {"key": key, "parameters": parameters}
        for locale, _ in LOCALES:
            text = entry[locale]
            if not isinstance(text, str) or text == "":
                fail(f"{key}: the {locale} text must be a non-empty text")
            for ch in text:
                if ord(ch) < 0x20 and ch != "\n":
                    fail(f"{key} ({locale}): control character U+{ord(ch):04X}")
            if parameters:
                item[locale] = split_template(text, parameters, key, locale)
            else:
                item[locale] = text
        catalogue.append(item)
    return catalogue


def literal(text):
    """A UTF-16 string literal body; everything outside printable ASCII is escaped."""
    out = []
    for ch in text:
        code = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif 0x20 <= code < 0x7F:
            out.append(ch)
        elif code > 0xFFFF:
            out.append(f"\\U{code:08X}")
        else:
            out.append(f"\\u{code:04X}")
    return "".join(out)


def qstring(text):
    return f'QStringLiteral("{literal(text)}")'


def join_segments(segments, arg_expression):
    parts = []
    for kind, value in segments:
        if kind == "text":
            parts.append(qstring(value))
        else:
            parts.append(arg_expression(value))
    if not parts:
        return "QString()"
    if len(parts) == 1 and segments[0][0] == "param":
        return parts[0]
    return " + ".join(parts)


HEADER_NOTE = "// Generated from messages.json by generate_messages.py; do not edit.\n"


def write_file(path, content):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write(content)
    os.replace(tmp, path)


HEADER_TOP = """\
#pragma once

#include "l10n/message_lookup.h"
#include "l10n/message_metadata.h"

#include <QString>
#include <QVariant>

#include <memory>

namespace mavunt::l10n {

class Intl;

// The texts of every screen: one getter per message key with a constant text and one method per
// key with arguments, each named exactly as its key. Every call asks the lookup of its formatting
// state anew, so a change of locale or a newly delivered over-the-air bundle shows at the next
// call. Without a state it answers the English texts.
class Lt {
public:
    // Reads its texts from intl, which outlives it.
    explicit Lt(const Intl& intl) : m_intl(&intl) {}

    // Hands the metadata to the over-the-air layer of intl, registers the table of the locale and
    // makes its canonical name the default locale name of intl; the accessor reads from intl.
    static Lt load(Intl& intl, const QString& localeName);
    // Every key of the catalogue, in declaration order, with its parameter names.
    static const std::shared_ptr<const MessageMetadata>& metadata();

    // The default locale name of the formatting state ("en_US" without one).
    QString localeName() const;

"""

HEADER_BOTTOM = """
private:
    Lt() = default;

    QString message(const QString& defaultText, const QString& name,
                    const MessageArgs& args) const;

    const Intl* m_intl = nullptr;
};

} // namespace mavunt::l10n
"""


def generate_header(catalogue):
    lines = [HEADER_NOTE, HEADER_TOP]
    for item in catalogue:
        params = ", ".join(f"const QVariant& {p}" for p in item["parameters"])
        lines.append(f"    QString {item['key']}({params}) const;\n")
    lines.append(HEADER_BOTTOM)
    return "".join(lines)


def generate_accessor(catalogue):
    width = max(1, max(len(item["parameters"]) for item in catalogue))
    lines = [HEADER_NOTE, '#include "l10n/lt.h"\n\n', '#include "l10n/intl.h"\n\n',
             "namespace mavunt::l10n {\n\n", "namespace {\n\n",
             "// Every key in declaration order with its parameter names; unused slots are null.\n",
             "struct KeyParameters {\n",
             "    const char16_t* key;\n",
             f"    const char16_t* parameters[{width}];\n",
             "};\n\n",
             "const KeyParameters kKeyParameters[] = {\n"]
    for item in catalogue:
        names = ", ".join(f'u"{literal(p)}"' for p in item["parameters"])
        lines.append(f'    {{u"{literal(item["key"])}", {{{names}}}}},\n')
    lines.append("};\n\n} // namespace\n\n")
    lines.append("const std::shared_ptr<const MessageMetadata>& Lt::metadata() {\n"
                 "    static const std::shared_ptr<const MessageMetadata> kMetadata = [] {\n"
                 "        auto metadata = std::make_shared<MessageMetadata>();\n"
                 "        for (const KeyParameters& entry : kKeyParameters) {\n"
                 "            QStringList parameters;\n"
                 "            for (const char16_t* parameter : entry.parameters) {\n"
                 "                if (parameter)\n"
                 "                    parameters.append(QString::fromUtf16(parameter));\n"
                 "            }\n"
                 "            metadata->insert(QString::fromUtf16(entry.key), "
                 "std::move(parameters));\n"
                 "        }\n"
                 "        return std::shared_ptr<const MessageMetadata>(std::move(metadata));\n"
                 "    }();\n    return kMetadata;\n}\n\n")
    for item in catalogue:
        key = item["key"]
        params = item["parameters"]
        if params:
            signature = ", ".join(f"const QVariant& {p}" for p in params)
            english = join_segments(item["en"], lambda name: f"argumentText({name})")
            args = ", ".join(params)
            lines.append(f"QString Lt::{key}({signature}) const {{\n"
                         f"    return message({english},\n"
                         f"                   {qstring(key)},\n"
                         f"                   MessageArgs{{{args}}});\n}}\n\n")
        else:
            text = qstring(item["en"])
            lines.append(f"QString Lt::{key}() const {{\n"
                         f"    return message({text}, {qstring(key)}, {{}});\n}}\n\n")
    lines.append("} // namespace mavunt::l10n\n")
    return "".join(lines)


def generate_tables(catalogue):
    ordered = sorted(catalogue, key=lambda item: item["key"])
    numbers = {}
    for item in ordered:
        if item["parameters"]:
            numbers[item["key"]] = len(numbers)
    lines = [HEADER_NOTE, '#include "l10n/message_lookup.h"\n\n',
             "#include <iterator>\n\n", "namespace mavunt::l10n {\n\n"]
    for locale, name in LOCALES:
        lines.append(f"namespace {name} {{\nnamespace {{\n\n")
        for item in ordered:
            if not item["parameters"]:
                continue
            index = {p: i for i, p in enumerate(item["parameters"])}
            body = join_segments(item[locale], lambda p: f"argumentAt(args, {index[p]})")
            unused = "" if "argumentAt(args" in body else "    Q_UNUSED(args);\n"
            lines.append(f"// {item['key']}\n"
                         f"QString m{numbers[item['key']]}(const MessageArgs& args) {{\n"
                         f"{unused}    return {body};\n}}\n\n")
        lines.append("const MessageLookup::Entry kEntries[] = {\n")
        for item in ordered:
            key = literal(item["key"])
            if item["parameters"]:
                lines.append(f'    {{u"{key}", nullptr, &m{numbers[item["key"]]}}},\n')
            else:
                lines.append(f'    {{u"{key}", u"{literal(item[locale])}", nullptr}},\n')
        lines.append("};\n\n} // namespace\n")
        lines.append(f"}} // namespace {name}\n\n")
        lines.append(f"const MessageLookup& {name}Messages() {{\n"
                     f"    static const MessageLookup kMessages(QStringLiteral(\"{locale}\"), "
                     f"{name}::kEntries,\n"
                     f"                                         std::size({name}::kEntries));\n"
                     f"    return kMessages;\n}}\n\n")
    lines.append("} // namespace mavunt::l10n\n")
    return "".join(lines)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        catalogue = load_catalogue(argv[1])
    except (CatalogueError, ValueError, OSError) as error:
        print(f"{argv[1]}: {error}", file=sys.stderr)
        return 1
    out_dir = os.path.join(argv[2], "l10n")
    os.makedirs(out_dir, exist_ok=True)
    write_file(os.path.join(out_dir, "lt.h"), generate_header(catalogue))
    write_file(os.path.join(out_dir, "lt.cpp"), generate_accessor(catalogue))
    write_file(os.path.join(out_dir, "message_tables.cpp"), generate_tables(catalogue))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

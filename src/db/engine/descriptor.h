#pragma once

#include "core/result.h"
#include "db/engine/sql_value.h"

#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

namespace mavunt::db {

class Statement;
struct ClassDescriptor;

enum class ClassKind { TopLevel, Embedded };
enum class PropertyKind { String, Int, Double, Bool, DateTime, ObjectId, Link, Object };
enum class CollectionKind { None, List, Set, Map };
// FullText: word search (FTS4's own tokenizer). Substring: case-insensitive containment of any
// text, through the n-gram tokenizer; the substring properties of a class share one FTS4 table.
enum class IndexKind { None, Regular, FullText, Substring };

using DescriptorFn = const ClassDescriptor& (*)();

// How the engine reaches one property of an object given as void*; filled in by ClassBuilder
// from a member pointer, so that the generic store, the DDL and Extended JSON need no per-class
// code.
struct PropertyAccess {
    // Column properties (all but lists of links): the stored value. For a single link, the key
    // of the linked object (or NULL).
    SqlValue (*encode)(const void* object) = nullptr;
    // Column properties other than links. False when the stored text is not valid.
    bool (*decode)(void* object, const Statement& row, int column) = nullptr;
    QJsonValue (*toEJson)(const void* object) = nullptr;
    // False (with the reason) when the value has the wrong form. Null makes an optional property
    // absent and is the wrong form for any other.
    bool (*fromEJson)(void* object, const QJsonValue& value, QString* why) = nullptr;
    // Links: the linked objects of a single link (0 or 1) or of a list of links.
    qsizetype (*linkCount)(const void* object) = nullptr;
    const void* (*linkAt)(const void* object, qsizetype index) = nullptr;
    void (*clearLinks)(void* object) = nullptr;
    // Adds a default object of the target class to the link(s) and gives it to be filled in.
    void* (*appendLink)(void* object) = nullptr;
};

struct PropertyDescriptor {
    QString name;
    PropertyKind kind = PropertyKind::String;
    CollectionKind collection = CollectionKind::None;
    bool optional = false;
    bool primaryKey = false;
    IndexKind index = IndexKind::None;
    // Required constructor argument: no default, and a key the Extended JSON reader insists on.
    bool required = false;
    // The reader insists on the key although the property has a default (some collections).
    bool ejsonRequired = false;
    // Link and embedded-object properties: the target class.
    DescriptorFn target = nullptr;
    PropertyAccess access;

    bool isLink() const { return kind == PropertyKind::Link; }
    bool isLinkList() const { return isLink() && collection == CollectionKind::List; }
    bool isColumn() const { return !isLinkList(); }
    bool mustBeInEJson() const { return required || ejsonRequired; }
    QString targetName() const;
};

// The static description of one schema class: the single source of its table, its defaults
// (through the default constructor), its add-or-update and its Extended JSON form.
struct ClassDescriptor {
    QString name;
    ClassKind kind = ClassKind::TopLevel;
    std::vector<PropertyDescriptor> properties; // in table order; a top-level class's key first

    // The factory: an empty object, as the engine hands out stored objects.
    std::shared_ptr<void> (*create)() = nullptr;
    void (*assign)(void* target, const void* source) = nullptr;

    bool isEmbedded() const { return kind == ClassKind::Embedded; }
    const PropertyDescriptor& primaryKey() const { return properties.front(); }
    const PropertyDescriptor* property(QStringView name) const;
};

// The classes a database is opened with, and the version stored in the file.
struct Schema {
    int version = 0;
    std::vector<const ClassDescriptor*> classes;

    const ClassDescriptor* find(QStringView name) const;
    // The rules the engine relies on: unique names, a top-level class's key first and of kind
    // string or object id, link targets top-level and in the schema, embedded targets embedded,
    // no link inside an embedded class, no cycle of links (stored objects are read with their
    // links resolved).
    core::Status validate() const;
};

// Reading and writing a property by its name, with values in their Extended JSON form.
QJsonValue propertyValue(const ClassDescriptor& cls, const void* object, QStringView name);
core::Status setPropertyValue(const ClassDescriptor& cls, void* object, QStringView name,
                              const QJsonValue& value);

} // namespace mavunt::db

#pragma once

#include "db/engine/descriptor.h"

#include <QString>
#include <QStringList>

// The SQL layout of a schema. One table per top-level class, named after it, one column per
// property except lists of links; those become join tables "<Class>.<property>" of (owner,
// position, target), so that deleting either end removes the entry. Embedded objects and
// collections of values are JSON text columns; a single link is the target's key with
// ON DELETE SET NULL.
namespace mavunt::db::ddl {

QString quoted(const QString& identifier);
QString joinTableName(const ClassDescriptor& cls, const PropertyDescriptor& property);
// The SQL type of a key column of the class ("TEXT" or "BLOB").
QString keyType(const ClassDescriptor& cls);
// The table's columns, in order: the column properties in table order.
QStringList columnNames(const ClassDescriptor& cls);
// Every statement that creates the schema; each one is idempotent.
QStringList createStatements(const Schema& schema);
// The name of the full-text table of a property with a full-text index.
QString fullTextTableName(const ClassDescriptor& cls, const PropertyDescriptor& property);
// The name of the class's substring index table, which holds all its substring properties;
// empty when it has none.
QString substringTableName(const ClassDescriptor& cls);

} // namespace mavunt::db::ddl

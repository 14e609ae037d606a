/*
 * Turns class descriptors into the names and SQL text of the tables, indexes and triggers that
 * store them; nothing is executed here. createStatements() gives the statements in the order they
 * must run, and the naming functions give other code the same names that those statements use.
 * Each statement says IF NOT EXISTS, so running the list on an existing file adds what is absent
 * and leaves the rest alone.
 */
#include "db/engine/ddl.h"

#include "db/engine/substring_tokenizer.h"

namespace mavunt::db::ddl {

namespace {

// The collection test comes first because a collection also has an element kind: a list of Int is
// one TEXT column, not INTEGER.
QString columnType(const PropertyDescriptor& p) {
    if (p.collection != CollectionKind::None || p.kind == PropertyKind::Object)
        return QStringLiteral("TEXT"); // JSON
    switch (p.kind) {
    case PropertyKind::String:
        return QStringLiteral("TEXT");
    case PropertyKind::Int:
    case PropertyKind::Bool:
    case PropertyKind::DateTime:
        return QStringLiteral("INTEGER");
    case PropertyKind::Double:
        return QStringLiteral("REAL");
    case PropertyKind::ObjectId:
        return QStringLiteral("BLOB");
    // A link column holds the target's primary key, so it takes that key's type.
    case PropertyKind::Link:
        return keyType(p.target());
    case PropertyKind::Object:
        break;
    }
    return QStringLiteral("TEXT");
}

// The first matching case decides. A required String property named title becomes "title" TEXT NOT
// NULL, while an optional one loses the NOT NULL.
QString columnDefinition(const PropertyDescriptor& p) {
    QString def = quoted(p.name) + QLatin1Char(' ') + columnType(p);
    if (p.primaryKey) {
        // NOT NULL is spelled out because SQLite otherwise accepts NULL in a primary key that is
        // not an INTEGER one.
        def += QStringLiteral(" NOT NULL PRIMARY KEY");
    } else if (p.kind == PropertyKind::Link) {
        const ClassDescriptor& target = p.target();
        // A link column is nullable even when its property is not optional, since SET NULL has to
        // be able to clear it when the target is deleted.
        def += QStringLiteral(" REFERENCES %1(%2) ON DELETE SET NULL")
                   .arg(quoted(target.name), quoted(target.primaryKey().name));
    } else if (!p.optional) {
        def += QStringLiteral(" NOT NULL");
    }
    return def;
}

} // namespace

// Without the quotes a name with a dot, like Album.songs, would be read as a table in a database
// called Album.
QString quoted(const QString& identifier) {
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

QString joinTableName(const ClassDescriptor& cls, const PropertyDescriptor& property) {
    return cls.name + QLatin1Char('.') + property.name;
}

QString fullTextTableName(const ClassDescriptor& cls, const PropertyDescriptor& property) {
    // FTS4 names its shadow tables after the table, so keep this one a plain identifier.
    return cls.name + QStringLiteral("__") + property.name + QStringLiteral("_fts");
}

// A class has one such table however many of its properties ask for it. An empty result means that
// none does, and callers test for that.
QString substringTableName(const ClassDescriptor& cls) {
    for (const PropertyDescriptor& p : cls.properties) {
        if (p.index == IndexKind::Substring)
            return cls.name + QStringLiteral("__substring_fts");
    }
    return {};
}

// Used for link columns and for both key columns of join tables, so that a reference is stored in
// the same form as the key it points to.
QString keyType(const ClassDescriptor& cls) {
    return cls.primaryKey().kind == PropertyKind::ObjectId ? QStringLiteral("BLOB")
                                                           : QStringLiteral("TEXT");
}

// The order is the order of the properties and must stay that of the columns in
// createStatements(), because Database::prepareSchema() compares this list with the file's columns
// one by one.
QStringList columnNames(const ClassDescriptor& cls) {
    QStringList names;
    for (const PropertyDescriptor& p : cls.properties) {
        if (p.isColumn())
            names.append(p.name);
    }
    return names;
}

// For each class the table comes first, then its indexes, triggers and join tables, which refer to
// it. The classes themselves may come in any order, as SQLite accepts a REFERENCES to a table that
// is created later.
QStringList createStatements(const Schema& schema) {
    QStringList out;
    for (const ClassDescriptor* cls : schema.classes) {
        if (cls->isEmbedded())
            continue;
        QStringList columns;
        for (const PropertyDescriptor& p : cls->properties) {
            if (p.isColumn())
                columns.append(columnDefinition(p));
        }
        const QString table = quoted(cls->name);
        out.append(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
                       .arg(table, columns.join(QStringLiteral(", "))));

        for (const PropertyDescriptor& p : cls->properties) {
            if (p.index == IndexKind::Regular) {
                out.append(
                    QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(%3)")
                        .arg(quoted(cls->name + QLatin1Char('.') + p.name), table, quoted(p.name)));
            } else if (p.index == IndexKind::FullText) {
                // An external-content FTS4 table kept in step by triggers: the text is stored
                // once, in the class's own table.
                const QString fts = quoted(fullTextTableName(*cls, p));
                const QString column = quoted(p.name);
                out.append(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS %1 USING "
                                          "fts4(content=%2, %3)")
                               .arg(fts, table, column));
                // The row's rowid serves as docid, which ties an index entry to its row.
                const QString drop =
                    QStringLiteral("DELETE FROM %1 WHERE docid = old.rowid;").arg(fts);
                const QString add = QStringLiteral("INSERT INTO %1(docid, %2) VALUES "
                                                   "(new.rowid, new.%2);")
                                        .arg(fts, column);
                const auto trigger = [&](const char* suffix, const char* when,
                                         const QString& body) {
                    return QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 %2 ON %3 BEGIN %4 END")
                        .arg(quoted(fullTextTableName(*cls, p) + QLatin1String(suffix)),
                             QLatin1String(when), table, body);
                };
                // The old entry must go before the row changes. To delete it, FTS4 reads the old
                // text from the content table: if "cat" became "dog" first, it would look for the
                // terms of "dog" and leave those of "cat" in the index.
                out.append(trigger("_bu", "BEFORE UPDATE", drop));
                out.append(trigger("_bd", "BEFORE DELETE", drop));
                out.append(trigger("_au", "AFTER UPDATE", add));
                out.append(trigger("_ai", "AFTER INSERT", add));
            }
        }

        if (const QString name = substringTableName(*cls); !name.isEmpty()) {
            // One external-content FTS4 table for all of them, so that one MATCH looks in each.
            QStringList columns;
            // Kept parallel to the columns: for title and body the trigger inserts new."title",
            // new."body" into "title", "body".
            QStringList values;
            for (const PropertyDescriptor& p : cls->properties) {
                if (p.index == IndexKind::Substring) {
                    columns.append(quoted(p.name));
                    values.append(QStringLiteral("new.") + quoted(p.name));
                }
            }
            const QString fts = quoted(name);
            // The tokenizer must be registered on the connection that runs this, and on each one
            // that later uses the table, writes through the triggers included.
            out.append(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS %1 USING "
                                      "fts4(content=%2, %3, tokenize=%4)")
                           .arg(fts, table, columns.join(QStringLiteral(", ")),
                                QLatin1String(kSubstringTokenizer)));
            const QString drop = QStringLiteral("DELETE FROM %1 WHERE docid = old.rowid;").arg(fts);
            const QString add = QStringLiteral("INSERT INTO %1(docid, %2) VALUES (new.rowid, %3);")
                                    .arg(fts, columns.join(QStringLiteral(", ")),
                                         values.join(QStringLiteral(", ")));
            const auto trigger = [&](const char* suffix, const char* when, const QString& body) {
                return QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 %2 ON %3 BEGIN %4 END")
                    .arg(quoted(name + QLatin1String(suffix)), QLatin1String(when), table, body);
            };
            // Delete before and insert after, for the same reason as with the full-text triggers.
            // One docid covers all the columns, so an update of any of them indexes the whole row
            // again.
            out.append(trigger("_bu", "BEFORE UPDATE", drop));
            out.append(trigger("_bd", "BEFORE DELETE", drop));
            out.append(trigger("_au", "AFTER UPDATE", add));
            out.append(trigger("_ai", "AFTER INSERT", add));
        }

        for (const PropertyDescriptor& p : cls->properties) {
            if (!p.isLinkList())
                continue;
            const ClassDescriptor& target = p.target();
            const QString join = quoted(joinTableName(*cls, p));
            // The key is owner and position, so a list may hold the same target twice and WITHOUT
            // ROWID keeps an owner's entries together in list order. Deleting a target removes its
            // entries but does not renumber: positions 0, 1, 2 become 0, 2 when the middle one
            // goes.
            out.append(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ("
                                      "\"owner\" %2 NOT NULL REFERENCES %3(%4) ON DELETE CASCADE, "
                                      "\"position\" INTEGER NOT NULL, "
                                      "\"target\" %5 NOT NULL REFERENCES %6(%7) ON DELETE CASCADE, "
                                      "PRIMARY KEY (\"owner\", \"position\")) WITHOUT ROWID")
                           .arg(join, keyType(*cls), table, quoted(cls->primaryKey().name),
                                keyType(target), quoted(target.name),
                                quoted(target.primaryKey().name)));
            // Deleting a target looks up the entries that point at it.
            out.append(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(\"target\")")
                           .arg(quoted(joinTableName(*cls, p) + QStringLiteral(".target")), join));
        }
    }
    return out;
}

} // namespace mavunt::db::ddl

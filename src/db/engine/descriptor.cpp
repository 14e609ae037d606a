/*
 * Looks up classes and properties by name, checks a whole schema, and reads or writes one property
 * of an object given as void*. The lookups scan the vectors in order and return pointers into
 * them, or null. validate() stops at the first broken rule, checking each class by itself and then
 * the graph of links. The two property functions go from a name to its descriptor and leave the
 * conversion to the descriptor's access functions.
 */
#include "db/engine/descriptor.h"

#include <QSet>

#include <functional>
#include <map>

namespace mavunt::db {

using core::Error;
using core::Status;

QString PropertyDescriptor::targetName() const {
    return target ? target().name : QString();
}

const PropertyDescriptor* ClassDescriptor::property(QStringView name) const {
    for (const PropertyDescriptor& p : properties) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

const ClassDescriptor* Schema::find(QStringView name) const {
    for (const ClassDescriptor* cls : classes) {
        if (cls->name == name)
            return cls;
    }
    return nullptr;
}

Status Schema::validate() const {
    const auto fail = [](const QString& why) {
        return Error::make(core::errc::kInvalidSchema, why);
    };
    QSet<QString> names;
    for (const ClassDescriptor* cls : classes) {
        if (names.contains(cls->name))
            return fail(QStringLiteral("class %1 listed twice").arg(cls->name));
        names.insert(cls->name);
        // A dot would make join table names ambiguous: class "A.b" with property "c" and class "A"
        // with property "b.c" would both give "A.b.c".
        if (cls->name.contains(QLatin1Char('.')) || cls->name.contains(QLatin1Char('"')))
            return fail(QStringLiteral("class name %1 has a reserved character").arg(cls->name));
        if (!cls->isEmbedded()) {
            // The empty test must come first, because primaryKey() takes the front of the vector.
            if (cls->properties.empty() || !cls->primaryKey().primaryKey)
                return fail(QStringLiteral("%1 has no primary key first").arg(cls->name));
            const PropertyKind keyKind = cls->primaryKey().kind;
            if ((keyKind != PropertyKind::String && keyKind != PropertyKind::ObjectId) ||
                cls->primaryKey().optional)
                return fail(QStringLiteral("%1 has a key of an unsupported kind").arg(cls->name));
        }
        for (size_t i = 0; i < cls->properties.size(); ++i) {
            const PropertyDescriptor& p = cls->properties[i];
            if (p.primaryKey && (i != 0 || cls->isEmbedded()))
                return fail(QStringLiteral("%1.%2 cannot be a key").arg(cls->name, p.name));
            if (p.name.contains(QLatin1Char('"')) || p.name.contains(QLatin1Char('.')))
                return fail(
                    QStringLiteral("%1.%2 has a reserved character").arg(cls->name, p.name));
            if (!p.target)
                continue;
            const ClassDescriptor& target = p.target();
            // Compares addresses, not just names, so a different descriptor that shares its name
            // with a listed class is refused too.
            if (find(target.name) != &target)
                return fail(
                    QStringLiteral("%1.%2 points outside the schema").arg(cls->name, p.name));
            if (p.isLink() && cls->isEmbedded())
                return fail(QStringLiteral("embedded %1 cannot hold links").arg(cls->name));
        }
    }

    // Stored objects are read with their links resolved, so the links must not form a cycle.
    enum class Mark { None, Visiting, Done };
    std::map<const ClassDescriptor*, Mark> marks;
    // Depth-first search. With A linking to B and B to A, A is still Visiting when B reaches it
    // again, which is the cycle. A class reached by two separate paths is Done the second time and
    // passes.
    std::function<bool(const ClassDescriptor*)> acyclic = [&](const ClassDescriptor* cls) {
        // The reference stays valid while the recursion adds entries, since std::map does not move
        // its nodes.
        Mark& mark = marks[cls];
        if (mark == Mark::Done)
            return true;
        if (mark == Mark::Visiting)
            return false;
        mark = Mark::Visiting;
        for (const PropertyDescriptor& p : cls->properties) {
            if (p.isLink() && !acyclic(&p.target()))
                return false;
        }
        marks[cls] = Mark::Done;
        return true;
    };
    for (const ClassDescriptor* cls : classes) {
        if (!acyclic(cls))
            return fail(QStringLiteral("the links from %1 form a cycle").arg(cls->name));
    }
    return {};
}

// Undefined marks an unknown name, which keeps it apart from a property whose value is null.
QJsonValue propertyValue(const ClassDescriptor& cls, const void* object, QStringView name) {
    const PropertyDescriptor* p = cls.property(name);
    return p ? p->access.toEJson(object) : QJsonValue(QJsonValue::Undefined);
}

// The object must be an instance of the class described by cls; a void* gives no way to check it.
Status setPropertyValue(const ClassDescriptor& cls, void* object, QStringView name,
                        const QJsonValue& value) {
    const PropertyDescriptor* p = cls.property(name);
    if (!p)
        return Error::make(core::errc::kUnknownProperty,
                           QStringLiteral("%1 has no property %2").arg(cls.name, name.toString()));
    QString why;
    if (!p->access.fromEJson(object, value, &why))
        return Error::make(core::errc::kInvalidValue,
                           QStringLiteral("%1.%2: %3").arg(cls.name, p->name, why));
    return {};
}

} // namespace mavunt::db

#pragma once

#include "db/engine/descriptor.h"
#include "db/engine/ejson.h"
#include "db/engine/statement.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>

// Turns the member pointers of a schema struct into its ClassDescriptor. Only the schema's .cpp
// files include this header.

namespace mavunt::db {

template <class T>
concept SchemaClass = requires {
    { T::descriptor() } -> std::same_as<const ClassDescriptor&>;
};

enum PropertyFlag : unsigned {
    NoFlags = 0,
    PrimaryKey = 1, // implies Required
    Required = 2,   // a required constructor argument and Extended JSON key
    RegularIndex = 4,
    FullTextIndex = 8,
    RequiredInEJson = 16, // a collection that the Extended JSON reader does not default
    SubstringIndex = 32
};

namespace detail {

QByteArray compactJson(const QJsonArray& array);
QByteArray compactJson(const QJsonObject& object);
bool parseStoredArray(const Statement& row, int column, QJsonArray& out);
bool parseStoredObject(const Statement& row, int column, QJsonObject& out);
bool readStringArray(const QJsonValue& value, QStringList& out, QString* why);
QString statusText(const core::Status& status);

template <class S> struct ScalarTraits;

template <> struct ScalarTraits<QString> {
    static constexpr PropertyKind kKind = PropertyKind::String;
    static SqlValue encode(const QString& v) { return SqlValue(v); }
    static bool decode(const Statement& row, int column, QString& out) {
        out = row.text(column);
        return true;
    }
    static QJsonValue toEJson(const QString& v) { return v; }
    static bool fromEJson(const QJsonValue& v, QString& out) {
        if (!v.isString())
            return false;
        out = v.toString();
        return true;
    }
};

template <> struct ScalarTraits<qint64> {
    static constexpr PropertyKind kKind = PropertyKind::Int;
    static SqlValue encode(qint64 v) { return SqlValue(v); }
    static bool decode(const Statement& row, int column, qint64& out) {
        out = row.int64(column);
        return true;
    }
    static QJsonValue toEJson(qint64 v) { return ejson::writeInt(v); }
    static bool fromEJson(const QJsonValue& v, qint64& out) { return ejson::readInt(v, out); }
};

template <> struct ScalarTraits<double> {
    static constexpr PropertyKind kKind = PropertyKind::Double;
    static SqlValue encode(double v) { return SqlValue(v); }
    static bool decode(const Statement& row, int column, double& out) {
        out = row.real(column);
        return true;
    }
    static QJsonValue toEJson(double v) { return ejson::writeDouble(v); }
    static bool fromEJson(const QJsonValue& v, double& out) { return ejson::readDouble(v, out); }
};

template <> struct ScalarTraits<bool> {
    static constexpr PropertyKind kKind = PropertyKind::Bool;
    static SqlValue encode(bool v) { return SqlValue(v); }
    static bool decode(const Statement& row, int column, bool& out) {
        out = row.int64(column) != 0;
        return true;
    }
    static QJsonValue toEJson(bool v) { return v; }
    static bool fromEJson(const QJsonValue& v, bool& out) {
        if (!v.isBool())
            return false;
        out = v.toBool();
        return true;
    }
};

template <> struct ScalarTraits<core::Instant> {
    static constexpr PropertyKind kKind = PropertyKind::DateTime;
    static SqlValue encode(const core::Instant& v) { return SqlValue(v); }
    static bool decode(const Statement& row, int column, core::Instant& out) {
        out = core::Instant::fromMicros(row.int64(column), true);
        return true;
    }
    static QJsonValue toEJson(const core::Instant& v) { return ejson::writeDate(v); }
    static bool fromEJson(const QJsonValue& v, core::Instant& out) {
        return ejson::readDate(v, out);
    }
};

template <> struct ScalarTraits<ObjectId> {
    static constexpr PropertyKind kKind = PropertyKind::ObjectId;
    static SqlValue encode(const ObjectId& v) { return SqlValue(v); }
    static bool decode(const Statement& row, int column, ObjectId& out) {
        const auto id = ObjectId::fromBytes(row.bytes(column));
        if (!id)
            return false;
        out = *id;
        return true;
    }
    static QJsonValue toEJson(const ObjectId& v) { return ejson::writeObjectId(v); }
    static bool fromEJson(const QJsonValue& v, ObjectId& out) {
        return ejson::readObjectId(v, out);
    }
};

template <class S>
concept Scalar = requires {
    ScalarTraits<S>::kKind;
};

// Defaults of the traits: no target, no links.
struct NoLinks {
    static constexpr bool kHasTarget = false;
    static DescriptorFn target() { return nullptr; }
};

template <class M> struct MemberTraits;

template <Scalar S> struct MemberTraits<S> : ScalarTraits<S>, NoLinks {
    static constexpr CollectionKind kCollection = CollectionKind::None;
    static constexpr bool kOptional = false;
    static PropertyKind kind() { return ScalarTraits<S>::kKind; }
    static bool fromEJson(const QJsonValue& v, S& out, QString*) {
        return ScalarTraits<S>::fromEJson(v, out);
    }
};

template <Scalar S> struct MemberTraits<std::optional<S>> : NoLinks {
    using Inner = ScalarTraits<S>;
    static constexpr CollectionKind kCollection = CollectionKind::None;
    static constexpr bool kOptional = true;
    static PropertyKind kind() { return Inner::kKind; }
    static SqlValue encode(const std::optional<S>& v) { return v ? Inner::encode(*v) : SqlValue(); }
    static bool decode(const Statement& row, int column, std::optional<S>& out) {
        if (row.isNull(column)) {
            out.reset();
            return true;
        }
        S value{};
        if (!Inner::decode(row, column, value))
            return false;
        out = std::move(value);
        return true;
    }
    static QJsonValue toEJson(const std::optional<S>& v) {
        return v ? Inner::toEJson(*v) : QJsonValue(QJsonValue::Null);
    }
    static bool fromEJson(const QJsonValue& v, std::optional<S>& out, QString*) {
        if (v.isNull()) {
            out.reset();
            return true;
        }
        S value{};
        if (!Inner::fromEJson(v, value))
            return false;
        out = std::move(value);
        return true;
    }
};

template <> struct MemberTraits<QStringList> : NoLinks {
    static constexpr CollectionKind kCollection = CollectionKind::List;
    static constexpr bool kOptional = false;
    static PropertyKind kind() { return PropertyKind::String; }
    static SqlValue encode(const QStringList& v) {
        return SqlValue::utf8(v.isEmpty() ? QByteArrayLiteral("[]")
                                          : compactJson(QJsonArray::fromStringList(v)));
    }
    static bool decode(const Statement& row, int column, QStringList& out) {
        out.clear();
        if (row.bytesEqual(column, "[]", 2))
            return true;
        QJsonArray array;
        return parseStoredArray(row, column, array) && readStringArray(array, out, nullptr);
    }
    static QJsonValue toEJson(const QStringList& v) { return QJsonArray::fromStringList(v); }
    static bool fromEJson(const QJsonValue& v, QStringList& out, QString* why) {
        return readStringArray(v, out, why);
    }
};

template <> struct MemberTraits<QSet<QString>> : NoLinks {
    static constexpr CollectionKind kCollection = CollectionKind::Set;
    static constexpr bool kOptional = false;
    static PropertyKind kind() { return PropertyKind::String; }
    static QStringList sorted(const QSet<QString>& v) {
        QStringList list(v.begin(), v.end());
        list.sort();
        return list;
    }
    static SqlValue encode(const QSet<QString>& v) {
        return MemberTraits<QStringList>::encode(sorted(v));
    }
    static bool decode(const Statement& row, int column, QSet<QString>& out) {
        QStringList list;
        if (!MemberTraits<QStringList>::decode(row, column, list))
            return false;
        out = QSet<QString>(list.begin(), list.end());
        return true;
    }
    static QJsonValue toEJson(const QSet<QString>& v) {
        return QJsonArray::fromStringList(sorted(v));
    }
    static bool fromEJson(const QJsonValue& v, QSet<QString>& out, QString* why) {
        QStringList list;
        if (!readStringArray(v, list, why))
            return false;
        out = QSet<QString>(list.begin(), list.end());
        return true;
    }
};

template <> struct MemberTraits<QMap<QString, QString>> : NoLinks {
    using Map = QMap<QString, QString>;
    static constexpr CollectionKind kCollection = CollectionKind::Map;
    static constexpr bool kOptional = false;
    static PropertyKind kind() { return PropertyKind::String; }
    static QJsonObject toObject(const Map& v) {
        QJsonObject o;
        for (auto it = v.begin(); it != v.end(); ++it)
            o.insert(it.key(), it.value());
        return o;
    }
    static SqlValue encode(const Map& v) {
        return SqlValue::utf8(v.isEmpty() ? QByteArrayLiteral("{}") : compactJson(toObject(v)));
    }
    static bool decode(const Statement& row, int column, Map& out) {
        out.clear();
        if (row.bytesEqual(column, "{}", 2))
            return true;
        QJsonObject o;
        return parseStoredObject(row, column, o) && fromEJson(o, out, nullptr);
    }
    static QJsonValue toEJson(const Map& v) { return toObject(v); }
    static bool fromEJson(const QJsonValue& v, Map& out, QString* why) {
        if (!v.isObject())
            return false;
        out.clear();
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!it->isString()) {
                if (why)
                    *why = QStringLiteral("map value of \"%1\" is not a string").arg(it.key());
                return false;
            }
            out.insert(it.key(), it->toString());
        }
        return true;
    }
};

// A single embedded object or a single link.
template <SchemaClass E> struct MemberTraits<std::optional<E>> {
    static constexpr bool kHasTarget = true;
    static constexpr CollectionKind kCollection = CollectionKind::None;
    static constexpr bool kOptional = true;
    static DescriptorFn target() { return &E::descriptor; }
    static PropertyKind kind() {
        return E::descriptor().isEmbedded() ? PropertyKind::Object : PropertyKind::Link;
    }
    static SqlValue encode(const std::optional<E>& v) {
        if (!v)
            return SqlValue();
        const ClassDescriptor& cls = E::descriptor();
        if (cls.isEmbedded())
            return SqlValue::utf8(compactJson(ejson::writeObject(cls, &*v)));
        return cls.primaryKey().access.encode(&*v);
    }
    // Embedded objects only: the store resolves links itself.
    static bool decode(const Statement& row, int column, std::optional<E>& out) {
        out.reset();
        if (row.isNull(column))
            return true;
        QJsonObject o;
        if (!parseStoredObject(row, column, o))
            return false;
        E value;
        if (!ejson::readObject(E::descriptor(), o, &value))
            return false;
        out = std::move(value);
        return true;
    }
    static QJsonValue toEJson(const std::optional<E>& v) {
        return v ? QJsonValue(ejson::writeObject(E::descriptor(), &*v))
                 : QJsonValue(QJsonValue::Null);
    }
    static bool fromEJson(const QJsonValue& v, std::optional<E>& out, QString* why) {
        if (v.isNull()) {
            out.reset();
            return true;
        }
        E value;
        if (auto status = ejson::readObject(E::descriptor(), v, &value); !status) {
            if (why)
                *why = statusText(status);
            return false;
        }
        out = std::move(value);
        return true;
    }
    static qsizetype linkCount(const std::optional<E>& v) { return v ? 1 : 0; }
    static const void* linkAt(const std::optional<E>& v, qsizetype) { return &*v; }
    static void clearLinks(std::optional<E>& v) { v.reset(); }
    static void* appendLink(std::optional<E>& v) { return &v.emplace(); }
};

// A list of embedded objects or of links.
template <SchemaClass E> struct MemberTraits<QList<E>> {
    static constexpr bool kHasTarget = true;
    static constexpr CollectionKind kCollection = CollectionKind::List;
    static constexpr bool kOptional = false;
    static DescriptorFn target() { return &E::descriptor; }
    static PropertyKind kind() {
        return E::descriptor().isEmbedded() ? PropertyKind::Object : PropertyKind::Link;
    }
    static QJsonArray toArray(const QList<E>& v) {
        QJsonArray array;
        for (const E& e : v)
            array.append(ejson::writeObject(E::descriptor(), &e));
        return array;
    }
    // Lists of links live in join tables; only embedded lists are encoded.
    static SqlValue encode(const QList<E>& v) {
        return SqlValue::utf8(v.isEmpty() ? QByteArrayLiteral("[]") : compactJson(toArray(v)));
    }
    static bool decode(const Statement& row, int column, QList<E>& out) {
        out.clear();
        if (row.bytesEqual(column, "[]", 2))
            return true;
        QJsonArray array;
        return parseStoredArray(row, column, array) && fromEJson(array, out, nullptr);
    }
    static QJsonValue toEJson(const QList<E>& v) { return toArray(v); }
    static bool fromEJson(const QJsonValue& v, QList<E>& out, QString* why) {
        if (!v.isArray())
            return false;
        out.clear();
        const QJsonArray array = v.toArray();
        out.reserve(array.size());
        for (const QJsonValue& element : array) {
            E value;
            if (auto status = ejson::readObject(E::descriptor(), element, &value); !status) {
                if (why)
                    *why = statusText(status);
                return false;
            }
            out.append(std::move(value));
        }
        return true;
    }
    static qsizetype linkCount(const QList<E>& v) { return v.size(); }
    static const void* linkAt(const QList<E>& v, qsizetype i) { return &v[i]; }
    static void clearLinks(QList<E>& v) { v.clear(); }
    static void* appendLink(QList<E>& v) { return &v.emplace_back(); }
};

} // namespace detail

template <class C> class ClassBuilder {
public:
    ClassBuilder(const char* name, ClassKind kind) {
        m_cls.name = QString::fromLatin1(name);
        m_cls.kind = kind;
        m_cls.create = [] { return std::shared_ptr<void>(std::make_shared<C>()); };
        m_cls.assign = [](void* target, const void* source) {
            *static_cast<C*>(target) = *static_cast<const C*>(source);
        };
    }

    template <auto Member> ClassBuilder& property(const char* name, unsigned flags = NoFlags) {
        using M = std::remove_cvref_t<decltype(std::declval<C&>().*Member)>;
        using T = detail::MemberTraits<M>;
        PropertyDescriptor p;
        p.name = QString::fromLatin1(name);
        p.kind = T::kind();
        p.collection = T::kCollection;
        p.optional = T::kOptional;
        p.primaryKey = flags & PrimaryKey;
        p.required = (flags & (PrimaryKey | Required)) != 0;
        p.ejsonRequired = flags & RequiredInEJson;
        p.index = (flags & FullTextIndex)    ? IndexKind::FullText
                  : (flags & SubstringIndex) ? IndexKind::Substring
                  : (flags & RegularIndex)   ? IndexKind::Regular
                                             : IndexKind::None;
        p.target = T::target();
        p.access.encode = [](const void* o) {
            return T::encode(static_cast<const C*>(o)->*Member);
        };
        p.access.decode = [](void* o, const Statement& row, int column) {
            return T::decode(row, column, static_cast<C*>(o)->*Member);
        };
        p.access.toEJson = [](const void* o) {
            return T::toEJson(static_cast<const C*>(o)->*Member);
        };
        p.access.fromEJson = [](void* o, const QJsonValue& v, QString* why) {
            return T::fromEJson(v, static_cast<C*>(o)->*Member, why);
        };
        if constexpr (T::kHasTarget) {
            p.access.linkCount = [](const void* o) {
                return T::linkCount(static_cast<const C*>(o)->*Member);
            };
            p.access.linkAt = [](const void* o, qsizetype i) {
                return T::linkAt(static_cast<const C*>(o)->*Member, i);
            };
            p.access.clearLinks = [](void* o) { T::clearLinks(static_cast<C*>(o)->*Member); };
            p.access.appendLink = [](void* o) {
                return T::appendLink(static_cast<C*>(o)->*Member);
            };
        }
        m_cls.properties.push_back(std::move(p));
        return *this;
    }

    ClassDescriptor build() { return std::move(m_cls); }

private:
    ClassDescriptor m_cls;
};

} // namespace mavunt::db

#pragma once

#include <QString>

struct sqlite3;

namespace mavunt::db {

// The FTS4 tokenizer "mavunt_ngram" of a substring index: a text is case folded as a whole (as
// mavunt_contains_ci folds it) and gives one token at each of its characters, the next three
// characters from there (fewer at the end). A term of three characters or more then lies in a
// text exactly when all of its three-character pieces follow one another there, and a shorter one
// when some token begins with it; substringMatch() writes that phrase or prefix.
inline constexpr char kSubstringTokenizer[] = "mavunt_ngram";

// Registers the tokenizer on the connection. Only the registration itself may name a tokenizer
// by its address: SQL run on the connection later cannot.
bool registerSubstringTokenizer(sqlite3* db);

// The MATCH expression that finds the texts holding `term` (ignoring case) in a substring index;
// empty for a blank term. Its pieces are written out in hex behind a mark that only queries
// carry, so that no character of the term reaches FTS's query syntax.
QString substringMatch(const QString& term);

} // namespace mavunt::db

#include "db/engine/substring_tokenizer.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <vector>

// FTS3's interface for tokenizers (fts3_tokenizer.h, version 0), which SQLite does not install.
struct sqlite3_tokenizer_module;
struct sqlite3_tokenizer {
    const sqlite3_tokenizer_module* pModule;
};
struct sqlite3_tokenizer_cursor {
    sqlite3_tokenizer* pTokenizer;
};
struct sqlite3_tokenizer_module {
    int iVersion;
    int (*xCreate)(int argc, const char* const* argv, sqlite3_tokenizer** ppTokenizer);
    int (*xDestroy)(sqlite3_tokenizer* pTokenizer);
    int (*xOpen)(sqlite3_tokenizer* pTokenizer, const char* pInput, int nBytes,
                 sqlite3_tokenizer_cursor** ppCursor);
    int (*xClose)(sqlite3_tokenizer_cursor* pCursor);
    int (*xNext)(sqlite3_tokenizer_cursor* pCursor, const char** ppToken, int* pnBytes,
                 int* piStartOffset, int* piEndOffset, int* piPosition);
};

namespace mavunt::db {

namespace {

constexpr int kPieceLength = 3;
// A query's phrase names at most this many pieces; the texts it finds are checked against the
// whole term anyway, and fewer pieces read fewer lists.
constexpr int kMaxPieces = 16;
constexpr char kQueryMark = '\x01';

struct Token {
    int start = 0; // in the cursor's bytes
    int size = 0;
    int inputStart = 0;
    int inputEnd = 0;
};

struct Cursor : sqlite3_tokenizer_cursor {
    QByteArray bytes;
    std::vector<Token> tokens;
    size_t next = 0;
};

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// A query written by substringMatch(): the mark, then pieces in hex apart by spaces, the last
// perhaps with a '*' behind it. Anything else is a text to index.
bool isQuery(const char* input, int size) {
    if (size < 2 || input[0] != kQueryMark)
        return false;
    return std::all_of(input + 1, input + size,
                       [](char c) { return isHex(c) || c == ' ' || c == '*'; });
}

void readQuery(Cursor& cursor, const char* input, int size) {
    int i = 1;
    while (i < size) {
        if (!isHex(input[i])) {
            ++i;
            continue;
        }
        const int begin = i;
        while (i < size && isHex(input[i]))
            ++i;
        const QByteArray piece =
            QByteArray::fromHex(QByteArray::fromRawData(input + begin, i - begin));
        cursor.tokens.push_back(
            {int(cursor.bytes.size()), int(piece.size()), begin, i}); // '*' follows at i
        cursor.bytes.append(piece);
    }
}

void readText(Cursor& cursor, const char* input, int size) {
    cursor.bytes = QString::fromUtf8(input, size).toCaseFolded().toUtf8();
    const QByteArray& bytes = cursor.bytes;
    // Where each character starts, and the end.
    std::vector<int> starts;
    starts.reserve(size_t(bytes.size()) + 1);
    for (int i = 0; i < bytes.size(); ++i) {
        if ((uchar(bytes[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    }
    starts.push_back(int(bytes.size()));
    const int characters = int(starts.size()) - 1;
    cursor.tokens.reserve(size_t(characters));
    for (int c = 0; c < characters; ++c) {
        const int begin = starts[size_t(c)];
        const int end = starts[size_t(std::min(c + kPieceLength, characters))];
        // The folded text's places stand in for the input's: nothing here asks for snippets.
        cursor.tokens.push_back({begin, end - begin, std::min(begin, size), std::min(end, size)});
    }
}

int create(int, const char* const*, sqlite3_tokenizer** out) {
    *out = new sqlite3_tokenizer{};
    return SQLITE_OK;
}

int destroy(sqlite3_tokenizer* tokenizer) {
    delete tokenizer;
    return SQLITE_OK;
}

int open(sqlite3_tokenizer*, const char* input, int size, sqlite3_tokenizer_cursor** out) {
    auto* cursor = new Cursor;
    if (!input)
        size = 0;
    else if (size < 0)
        size = int(qstrlen(input));
    if (isQuery(input, size))
        readQuery(*cursor, input, size);
    else
        readText(*cursor, input, size);
    *out = cursor;
    return SQLITE_OK;
}

int close(sqlite3_tokenizer_cursor* cursor) {
    delete static_cast<Cursor*>(cursor);
    return SQLITE_OK;
}

int next(sqlite3_tokenizer_cursor* base, const char** token, int* bytes, int* start, int* end,
         int* position) {
    auto* cursor = static_cast<Cursor*>(base);
    if (cursor->next >= cursor->tokens.size())
        return SQLITE_DONE;
    const Token& t = cursor->tokens[cursor->next];
    *token = cursor->bytes.constData() + t.start;
    *bytes = t.size;
    *start = t.inputStart;
    *end = t.inputEnd;
    *position = int(cursor->next);
    ++cursor->next;
    return SQLITE_OK;
}

const sqlite3_tokenizer_module kModule{0, create, destroy, open, close, next};

} // namespace

bool registerSubstringTokenizer(sqlite3* db) {
    const sqlite3_tokenizer_module* module = &kModule;
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 1, nullptr);
    sqlite3_stmt* stmt = nullptr;
    bool ok =
        sqlite3_prepare_v2(db, "SELECT fts3_tokenizer(?1, ?2)", -1, &stmt, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_text(stmt, 1, kSubstringTokenizer, -1, SQLITE_STATIC);
        sqlite3_bind_blob(stmt, 2, &module, int(sizeof(module)), SQLITE_TRANSIENT);
        ok = sqlite3_step(stmt) == SQLITE_ROW;
    }
    sqlite3_finalize(stmt);
    // Registering by address would let any SQL on the connection run code at an address it names.
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    return ok;
}

QString substringMatch(const QString& term) {
    const QList<uint> characters = term.toCaseFolded().toUcs4();
    if (characters.isEmpty())
        return {};
    const auto hexOf = [&characters](qsizetype from, qsizetype count) {
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData() + from),
                                 count)
            .toUtf8()
            .toHex();
    };
    QByteArray phrase(1, kQueryMark);
    if (characters.size() < kPieceLength) {
        phrase += hexOf(0, characters.size()) + '*';
    } else {
        const qsizetype pieces =
            std::min<qsizetype>(characters.size() - kPieceLength + 1, kMaxPieces);
        for (qsizetype i = 0; i < pieces; ++i) {
            if (i > 0)
                phrase += ' ';
            phrase += hexOf(i, kPieceLength);
        }
    }
    return QLatin1Char('"') + QString::fromLatin1(phrase) + QLatin1Char('"');
}

} // namespace mavunt::db

#pragma once

#include "core/result.h"

#include <QString>

// The one vocabulary of failure codes. The API, the cloud layer and the database speak it, so a
// caller can branch on a code without knowing which layer failed, and can tell a failure worth
// retrying from a final one.
namespace mavunt::core::errc {

// Codes a remote call can end with (one per gRPC status code, in their words).
inline const QString kCancelled = QStringLiteral("cancelled");
inline const QString kUnknown = QStringLiteral("unknown");
inline const QString kInvalidArgument = QStringLiteral("invalid-argument");
inline const QString kDeadlineExceeded = QStringLiteral("deadline-exceeded");
inline const QString kNotFound = QStringLiteral("not-found");
inline const QString kAlreadyExists = QStringLiteral("already-exists");
inline const QString kPermissionDenied = QStringLiteral("permission-denied");
inline const QString kResourceExhausted = QStringLiteral("resource-exhausted");
inline const QString kFailedPrecondition = QStringLiteral("failed-precondition");
inline const QString kAborted = QStringLiteral("aborted");
inline const QString kOutOfRange = QStringLiteral("out-of-range");
inline const QString kUnimplemented = QStringLiteral("unimplemented");
inline const QString kInternal = QStringLiteral("internal");
inline const QString kUnavailable = QStringLiteral("unavailable");
inline const QString kDataLoss = QStringLiteral("data-loss");
inline const QString kUnauthenticated = QStringLiteral("unauthenticated");

// Codes of the program's own.
// A service used before it was set up (no channels, no database yet).
inline const QString kUninitialized = QStringLiteral("uninitialized");
inline const QString kNoCurrentUser = QStringLiteral("no-current-user");
inline const QString kDatabaseClosed = QStringLiteral("database-closed");
// The database file cannot be read with the key (wrong key, or not a database at all).
inline const QString kNotADatabase = QStringLiteral("not-a-database");
inline const QString kSchemaMismatch = QStringLiteral("schema-mismatch");
// A write body threw; its transaction was rolled back.
inline const QString kTransactionBodyThrew = QStringLiteral("transaction-body-threw");
inline const QString kWriteQueue = QStringLiteral("write-queue");
inline const QString kNoWriteQueue = QStringLiteral("no-write-queue");

} // namespace mavunt::core::errc

namespace mavunt::core {

// True for a failure that may go away when the same request is made again later: the server was
// out of reach, too slow or too busy, or the attempt lost a race. Everything else is final until
// something changes (the request, the user's rights, the program's state).
inline bool isRetryable(const QString& code) {
    return code == errc::kUnavailable || code == errc::kDeadlineExceeded ||
           code == errc::kResourceExhausted || code == errc::kAborted;
}
inline bool isRetryable(const Error& error) {
    return isRetryable(error.code);
}

} // namespace mavunt::core

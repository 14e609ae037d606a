#pragma once

#include "core/result.h"

#include <QString>

// The one vocabulary of failure codes. The API, the cloud layer and the database speak it, so a
// caller can branch on a code without knowing which layer failed, and can tell a failure worth
// retrying from a final one.
namespace mavunt::core::errc {

// Codes a remote call can end with (one per gRPC status code, in their words).
inline constexpr QLatin1StringView kCancelled{"cancelled"};
inline constexpr QLatin1StringView kUnknown{"unknown"};
inline constexpr QLatin1StringView kInvalidArgument{"invalid-argument"};
inline constexpr QLatin1StringView kDeadlineExceeded{"deadline-exceeded"};
inline constexpr QLatin1StringView kNotFound{"not-found"};
inline constexpr QLatin1StringView kAlreadyExists{"already-exists"};
inline constexpr QLatin1StringView kPermissionDenied{"permission-denied"};
inline constexpr QLatin1StringView kResourceExhausted{"resource-exhausted"};
inline constexpr QLatin1StringView kFailedPrecondition{"failed-precondition"};
inline constexpr QLatin1StringView kAborted{"aborted"};
inline constexpr QLatin1StringView kOutOfRange{"out-of-range"};
inline constexpr QLatin1StringView kUnimplemented{"unimplemented"};
inline constexpr QLatin1StringView kInternal{"internal"};
inline constexpr QLatin1StringView kUnavailable{"unavailable"};
inline constexpr QLatin1StringView kDataLoss{"data-loss"};
inline constexpr QLatin1StringView kUnauthenticated{"unauthenticated"};

// Codes of the program's own.
// A service used before it was set up (no channels, no database yet).
inline constexpr QLatin1StringView kUninitialized{"uninitialized"};
inline constexpr QLatin1StringView kNoCurrentUser{"no-current-user"};
inline constexpr QLatin1StringView kDatabaseClosed{"database-closed"};
// The database file cannot be read with the key (wrong key, or not a database at all).
inline constexpr QLatin1StringView kNotADatabase{"not-a-database"};
inline constexpr QLatin1StringView kSchemaMismatch{"schema-mismatch"};
// A write body threw; its transaction was rolled back.
inline constexpr QLatin1StringView kTransactionBodyThrew{"transaction-body-threw"};
inline constexpr QLatin1StringView kWriteQueue{"write-queue"};
inline constexpr QLatin1StringView kNoWriteQueue{"no-write-queue"};
// A recording's stop was not accepted: no recording, another stop running, or paused.
inline constexpr QLatin1StringView kStopRefused{"stop-refused"};
// A recording shorter than the shortest kept one; it was discarded.
inline constexpr QLatin1StringView kRecordingTooShort{"recording-too-short"};
// No finished audio file came out of a recording (no PCM file, or FFmpeg failed).
inline constexpr QLatin1StringView kConversionFailed{"conversion-failed"};
// A finished file was not handed over or not sent; it stays for the retry.
inline constexpr QLatin1StringView kUploadFailed{"upload-failed"};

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

#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

// The one vocabulary of failure codes. The API, the cloud layer and the database speak it, so a
// caller can branch on a code without knowing which layer failed, and can tell a failure worth
// retrying from a final one.
//
// The set is closed: each code is listed once below with the text it is written as where it
// leaves the program (logs, stored rows, the local backend's answers). The list makes the enum,
// its texts and the `errc::kXxx` constants, so none of them can drift from the others.
#define MAVUNT_ERROR_CODES(X)                                                                      \
    /* Codes a remote call can end with (one per gRPC status code, in their words). */             \
    X(Cancelled, "cancelled")                                                                      \
    X(Unknown, "unknown")                                                                          \
    X(InvalidArgument, "invalid-argument")                                                         \
    X(DeadlineExceeded, "deadline-exceeded")                                                       \
    X(NotFound, "not-found")                                                                       \
    X(AlreadyExists, "already-exists")                                                             \
    X(PermissionDenied, "permission-denied")                                                       \
    X(ResourceExhausted, "resource-exhausted")                                                     \
    X(FailedPrecondition, "failed-precondition")                                                   \
    X(Aborted, "aborted")                                                                          \
    X(OutOfRange, "out-of-range")                                                                  \
    X(Unimplemented, "unimplemented")                                                              \
    X(Internal, "internal")                                                                        \
    X(Unavailable, "unavailable")                                                                  \
    X(DataLoss, "data-loss")                                                                       \
    X(Unauthenticated, "unauthenticated")                                                          \
    /* Codes of the program's own. */                                                              \
    /* A service used before it was set up (no channels, no database yet). */                      \
    X(Uninitialized, "uninitialized")                                                              \
    X(NoCurrentUser, "no-current-user")                                                            \
    X(DatabaseClosed, "database-closed")                                                           \
    /* The database file cannot be read with the key (wrong key, or not a database at all). */     \
    X(NotADatabase, "not-a-database")                                                              \
    X(SchemaMismatch, "schema-mismatch")                                                           \
    /* A write body threw; its transaction was rolled back. */                                     \
    X(TransactionBodyThrew, "transaction-body-threw")                                              \
    X(WriteQueue, "write-queue")                                                                   \
    X(NoWriteQueue, "no-write-queue")                                                              \
    /* A recording's stop was not accepted: no recording, another stop running, or paused. */      \
    X(StopRefused, "stop-refused")                                                                 \
    /* A recording shorter than the shortest kept one; it was discarded. */                        \
    X(RecordingTooShort, "recording-too-short")                                                    \
    /* No finished audio file came out of a recording (no PCM file, or FFmpeg failed). */          \
    X(ConversionFailed, "conversion-failed")                                                       \
    /* A finished file was not handed over or not sent; it stays for the retry. */                 \
    X(UploadFailed, "upload-failed")                                                               \
    /* The database engine. */                                                                     \
    X(OpenFailed, "open-failed")                                                                   \
    X(InvalidKey, "invalid-key")                                                                   \
    X(SqlFailed, "sql-failed")                                                                     \
    X(Damaged, "damaged")                                                                          \
    X(RemoveFailed, "remove-failed")                                                               \
    X(NestedTransaction, "nested-transaction")                                                     \
    X(InvalidSchema, "invalid-schema")                                                             \
    X(UnknownClass, "unknown-class")                                                               \
    X(UnknownProperty, "unknown-property")                                                         \
    X(InvalidValue, "invalid-value")                                                               \
    X(InvalidJson, "invalid-json")                                                                 \
    X(InvalidObjectId, "invalid-object-id")                                                        \
    X(MoveFailed, "move-failed")                                                                   \
    /* The stored device key is missing or unusable. */                                            \
    X(DeviceKey, "device-key")                                                                     \
    X(SecureStorage, "secure-storage")                                                             \
    X(SettingsStore, "settings-store")                                                             \
    X(Json, "json")                                                                                \
    /* A stored value or document the program cannot use. */                                       \
    X(NotStored, "not-stored")                                                                     \
    X(MalformedDocument, "malformed-document")                                                     \
    X(MissingDocument, "missing-document")                                                         \
    X(MissingDefaultProfile, "missing-default-profile")                                            \
    /* Audio devices, files and recordings. */                                                     \
    X(NoDevice, "no-device")                                                                       \
    X(DeviceError, "device-error")                                                                 \
    X(UnsupportedFormat, "unsupported-format")                                                     \
    X(NotOpen, "not-open")                                                                         \
    X(IoError, "io-error")                                                                         \
    /* A recording's segments could not be rebuilt; the texts are the ones its logs carry. */      \
    X(NoSegmentsToRecover, "No segments to recover")                                               \
    X(AllSegmentsMissing, "All segments missing")                                                  \
    X(SegmentMergeFailed, "Failed to merge segments")                                              \
    /* Translations and their over-the-air bundles. */                                             \
    X(LocalizerMissing, "localizer-missing")                                                       \
    X(LocalizerJson, "localizer-json")                                                             \
    X(OtaNotInitialised, "ota-not-initialised")                                                    \
    X(OtaStore, "ota-store")                                                                       \
    X(OtaBusy, "ota-busy")                                                                         \
    X(OtaGone, "ota-gone")                                                                         \
    X(OtaUpdate, "ota-update")                                                                     \
    /* State services. */                                                                          \
    X(Attachment, "attachment")                                                                    \
    X(NoNavigation, "no-navigation")                                                               \
    X(SignedOut, "signed-out")                                                                     \
    X(Failed, "failed")                                                                            \
    /* The notes service must be connected before a meeting can be saved there. */                 \
    X(NotionConnectionRequired, "Notion connection required")                                      \
    /* Codes of the local backend's own. */                                                        \
    X(Io, "io")                                                                                    \
    X(Bind, "bind")                                                                                \
    X(Missing, "missing")                                                                          \
    X(Model, "model")                                                                              \
    X(Locked, "locked")                                                                            \
    X(TooMany, "too-many")

namespace mavunt::core {

enum class Errc : std::uint8_t {
#define MAVUNT_ERRC_ENUMERATOR(name, text) name,
    MAVUNT_ERROR_CODES(MAVUNT_ERRC_ENUMERATOR)
#undef MAVUNT_ERRC_ENUMERATOR
};

// Every code, in the order of the list.
inline constexpr Errc kAllErrcs[] = {
#define MAVUNT_ERRC_ENTRY(name, text) Errc::name,
    MAVUNT_ERROR_CODES(MAVUNT_ERRC_ENTRY)
#undef MAVUNT_ERRC_ENTRY
};

// The text a code is written as where it leaves the program, and back. (Not named toString: Qt
// Test would find it by argument-dependent lookup and expect a char* from it.)
QString errcToString(Errc code);
// The code written as `text`; none for a text that names no code.
std::optional<Errc> errcFromString(QStringView text);

// True for a failure that may go away when the same request is made again later: the server was
// out of reach, too slow or too busy, or the attempt lost a race. Everything else is final until
// something changes (the request, the user's rights, the program's state).
constexpr bool isRetryable(Errc code) {
    return code == Errc::Unavailable || code == Errc::DeadlineExceeded ||
           code == Errc::ResourceExhausted || code == Errc::Aborted;
}

} // namespace mavunt::core

// The names code branches on: `errc::kNotFound` is `Errc::NotFound`.
namespace mavunt::core::errc {
#define MAVUNT_ERRC_CONSTANT(name, text) inline constexpr Errc k##name = Errc::name;
MAVUNT_ERROR_CODES(MAVUNT_ERRC_CONSTANT)
#undef MAVUNT_ERRC_CONSTANT
} // namespace mavunt::core::errc

// Kept for the files that reach Error and Result through this header.
#include "core/result.h"

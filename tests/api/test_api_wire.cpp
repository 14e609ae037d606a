/*
 * Pins the protobuf contract between the program and its servers: the exact bytes of chosen
 * requests, the numbers and names of enums, the method table, and the helpers that turn messages
 * into instants, stored names and log text. No server or channel is involved; messages are built
 * or parsed in memory, with bytesOf() going out and parse() coming in. Expected values are written
 * by hand rather than taken from the generated code, so a renumbered field, a renamed enum value
 * or a new method fails here until the expectation is changed too.
 */
#include "wire/proto_utils.h"

#include "ai_server.pb.h"
#include "announcement.pb.h"
#include "auth.pb.h"
#include "common.pb.h"
#include "crm_integration.pb.h"
#include "error.pb.h"
#include "inquiry.pb.h"
#include "meeting.pb.h"
#include "report.pb.h"
#include "service.pb.h"
#include "stt.pb.h"
#include "user.pb.h"

#include <QtTest>

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <limits>
#include <string>

using namespace mavunt;
using wire::enumFromName;
using wire::enumFromNumber;
using wire::enumName;
using wire::enumNames;
using wire::enumsFromNames;
using wire::enumValues;
using wire::knownEnum;
using wire::knownEnums;

namespace {

// The size is passed explicitly because encoded messages may hold zero bytes, as in `20 00` for a
// false flag, and a copy that stopped at the first one would cut them off.
QByteArray bytesOf(const google::protobuf::MessageLite& message) {
    const std::string out = message.SerializeAsString();
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

// Stops the whole program on malformed bytes, so a typing error in a test's hex cannot pass for a
// message with nothing set. Unlisted enum numbers are not malformed and parse normally.
template <typename M> M parse(const QByteArray& wire) {
    M message;
    if (!message.ParseFromArray(wire.constData(), static_cast<int>(wire.size())))
        qFatal("wire bytes did not parse");
    return message;
}

// An independent little encoder for varint fields, so that cases with many numbers need not be
// written out as hex by hand.
QByteArray varintField(int fieldNumber, qint64 value) {
    // Gives the tag followed by the value, both as varints. Field 6 with value 9 becomes `30 09`,
    // since 6 << 3 is 48, or 0x30.
    QByteArray out;
    auto put = [&out](quint64 v) {
        // Each byte carries seven bits, lowest group first, with the top bit set while more
        // follow. 140900 gives e4 cc 08: 100 with the top bit, 76 with the top bit, then 8, and
        // 100 + 76 * 128 + 8 * 16384 is 140900.
        while (v >= 0x80) {
            out.append(static_cast<char>((v & 0x7f) | 0x80));
            v >>= 7;
        }
        out.append(static_cast<char>(v));
    };
    // The three low bits of a tag are the wire type; the shift leaves them 0, which means varint.
    put(static_cast<quint64>(fieldNumber) << 3);
    // The cast keeps the sign bits, so a negative number takes ten bytes, the form protobuf itself
    // uses for a negative enum value.
    put(static_cast<quint64>(value));
    return out;
}

// Covers only the two shapes the servers use; a method streaming in one direction alone would need
// a value of its own and a changed check in generatedPoolHoldsNamesAndMethods().
enum class Kind { Unary, BidiStream };

// The message names carry no package. The check takes the package from the service part of the
// path, so a row can only describe a method whose messages live in the same package as its
// service.
struct MethodRow {
    const char* path;
    const char* request;
    const char* response;
    Kind kind;
};

// Paths as the servers route them, with the messages and call kinds of each.
const MethodRow kMethods[] = {
    {"/ApiService/AddMeetingParticipants", "AddMeetingParticipantsRequest",
     "AddMeetingParticipantsResponse", Kind::Unary},
    {"/ApiService/AskAIForMeeting", "AskAIForMeetingRequest", "AskAIForMeetingResponse",
     Kind::Unary},
    {"/ApiService/BlockProfiles", "BlockProfilesRequest", "BlockProfilesResponse", Kind::Unary},
    {"/ApiService/ChangeMeetingStatus", "ChangeMeetingStatusRequest", "ChangeMeetingStatusResponse",
     Kind::Unary},
    {"/ApiService/ChangeTranscriptionDownloadUrl", "ChangeTranscriptionDownloadUrlRequest",
     "ChangeTranscriptionDownloadUrlResponse", Kind::Unary},
    {"/ApiService/CheckHandle", "CheckHandleRequest", "CheckHandleResponse", Kind::Unary},
    {"/ApiService/CreateInquiry", "CreateInquiryRequest", "CreateInquiryResponse", Kind::Unary},
    {"/ApiService/CreateMeeting", "CreateMeetingRequest", "CreateMeetingResponse", Kind::Unary},
    {"/ApiService/CreateReport", "CreateReportRequest", "CreateReportResponse", Kind::Unary},
    {"/ApiService/DecideMeetingJoin", "DecideMeetingJoinRequest", "DecideMeetingJoinResponse",
     Kind::Unary},
    {"/ApiService/DeleteMeeting", "DeleteMeetingRequest", "DeleteMeetingResponse", Kind::Unary},
    {"/ApiService/DeleteMeetingMessage", "DeleteMeetingMessageRequest",
     "DeleteMeetingMessageResponse", Kind::Unary},
    {"/ApiService/FollowUser", "FollowUserRequest", "FollowUserResponse", Kind::Unary},
    {"/ApiService/GenFollowUpEmail", "GenFollowUpEmailRequest", "GenFollowUpEmailResponse",
     Kind::Unary},
    {"/ApiService/GetAnnouncements", "GetAnnouncementsRequest", "GetAnnouncementsResponse",
     Kind::Unary},
    {"/ApiService/GetAppConfig", "GetAppConfigRequest", "GetAppConfigResponse", Kind::Unary},
    {"/ApiService/GetBlockedProfiles", "GetBlockedProfilesRequest", "GetBlockedProfilesResponse",
     Kind::Unary},
    {"/ApiService/GetFriends", "GetFriendsRequest", "GetFriendsResponse", Kind::Unary},
    {"/ApiService/GetUserWithHandle", "GetUserWithHandleRequest", "GetUserWithHandleResponse",
     Kind::Unary},
    {"/ApiService/IsBanned", "IsBannedRequest", "IsBannedResponse", Kind::Unary},
    {"/ApiService/IsBlockedProfile", "IsBlockedProfileRequest", "IsBlockedProfileResponse",
     Kind::Unary},
    {"/ApiService/LeaveMeeting", "LeaveMeetingRequest", "LeaveMeetingResponse", Kind::Unary},
    {"/ApiService/NotionExchangeCodeForToken", "NotionExchangeCodeForTokenRequest",
     "NotionExchangeCodeForTokenResponse", Kind::Unary},
    {"/ApiService/OnSignOut", "OnSignOutRequest", "OnSignOutResponse", Kind::Unary},
    {"/ApiService/RemoveMeetingParticipants", "RemoveMeetingParticipantsRequest",
     "RemoveMeetingParticipantsResponse", Kind::Unary},
    {"/ApiService/RetryTranscript", "RetryTranscriptRequest", "RetryTranscriptResponse",
     Kind::Unary},
    {"/ApiService/SearchUsers", "SearchUsersRequest", "SearchUsersResponse", Kind::Unary},
    {"/ApiService/SendMeetingMessage", "SendMeetingMessageRequest", "SendMeetingMessageResponse",
     Kind::Unary},
    {"/ApiService/SignInWithSocial", "SignInWithSocialRequest", "SignInWithSocialResponse",
     Kind::Unary},
    {"/ApiService/StartSignInWithEmail", "StartSignInWithEmailRequest",
     "StartSignInWithEmailResponse", Kind::Unary},
    {"/ApiService/SummarizeMeeting", "SummarizeMeetingRequest", "SummarizeMeetingResponse",
     Kind::Unary},
    {"/ApiService/TranslateSummary", "TranslateSummaryRequest", "TranslateSummaryResponse",
     Kind::Unary},
    {"/ApiService/UnblockProfiles", "UnblockProfilesRequest", "UnblockProfilesResponse",
     Kind::Unary},
    {"/ApiService/UnfollowUser", "UnfollowUserRequest", "UnfollowUserResponse", Kind::Unary},
    {"/ApiService/UpdateHandle", "UpdateHandleRequest", "UpdateHandleResponse", Kind::Unary},
    {"/ApiService/UpdateMeetingParticipantInfo", "UpdateMeetingParticipantInfoRequest",
     "UpdateMeetingParticipantInfoResponse", Kind::Unary},
    {"/ApiService/UploadMeetingToNotion", "UploadMeetingToNotionRequest",
     "UploadMeetingToNotionResponse", Kind::Unary},
    {"/ApiService/UpsertProfile", "UpsertProfileRequest", "UpsertProfileResponse", Kind::Unary},
    {"/ApiService/UpsertSpeakerTags", "UpsertSpeakerTagsRequest", "UpsertSpeakerTagsResponse",
     Kind::Unary},
    {"/ApiService/UpsertUserConfig", "UpsertUserConfigRequest", "UpsertUserConfigResponse",
     Kind::Unary},
    {"/ApiService/VerifySignInWithEmail", "VerifySignInWithEmailRequest",
     "VerifySignInWithEmailResponse", Kind::Unary},
    {"/ApiService/Withdraw", "WithdrawRequest", "WithdrawResponse", Kind::Unary},
    {"/STTService/GetSupportedLanguages", "GetSupportedLanguagesRequest",
     "GetSupportedLanguagesResponse", Kind::Unary},
    {"/STTService/StreamTranscribe", "StreamTranscribeRequest", "StreamTranscribeResponse",
     Kind::BidiStream},
    {"/ai_server.AIServer/PartialTranscript", "PartialTranscriptRequest",
     "PartialTranscriptResponse", Kind::Unary},
    {"/crm.CrmIntegrationService/GetHubSpotAuthUrl", "GetHubSpotAuthUrlRequest",
     "GetHubSpotAuthUrlResponse", Kind::Unary},
    {"/crm.CrmIntegrationService/GetHubSpotToken", "GetHubSpotTokenRequest",
     "GetHubSpotTokenResponse", Kind::Unary},
    {"/crm.CrmIntegrationService/GetPropertyPreset", "GetPropertyPresetRequest",
     "GetPropertyPresetResponse", Kind::Unary},
    {"/crm.CrmIntegrationService/GetUserDefinedProperties", "GetUserDefinedPropertiesRequest",
     "GetUserDefinedPropertiesResponse", Kind::Unary},
    {"/crm.CrmIntegrationService/SavePropertyPreset", "SavePropertyPresetRequest",
     "SavePropertyPresetResponse", Kind::Unary},
    {"/crm.CrmIntegrationService/SyncContactsToHubSpot", "SyncContactsToHubSpotRequest",
     "SyncContactsToHubSpotResponse", Kind::Unary},
};

} // namespace

// Qt Test runs each private slot as a test, except that a slot named with the suffix _data fills
// the table for its namesake, which then runs once per row. The names of such a pair must
// therefore change together.
class ApiWireTest : public QObject {
    Q_OBJECT

private slots:
    void goldenBytes_data();
    void goldenBytes();
    void unknownErrorCodeReadsUnspecified_data();
    void unknownErrorCodeReadsUnspecified();
    void unknownEnumNumbersReadZeroValue();
    void errorValuesInDeclarationOrder();
    void timestampFromInstant_data();
    void timestampFromInstant();
    void timestampToInstant_data();
    void timestampToInstant();
    void signInProvidersPackedOrNot_data();
    void signInProvidersPackedOrNot();
    void generatedPoolHoldsNamesAndMethods();
    void enumStoredNames();
    void textForms();
};

// Each row encodes its message while the table is being filled, and goldenBytes() only compares.
// The hex reads as tag, then value: a tag is the field number times 8 plus the wire type, where 0
// is a varint, 1 eight fixed bytes, 2 a length and its bytes, and 5 four fixed bytes.
void ApiWireTest::goldenBytes_data() {
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QByteArray>("expectedHex");

    {
        CreateMeetingRequest request;
        request.add_participantids("u1");
        // The nested timestamp is `12 06` and six bytes: the tag 08 for seconds, then 1700000000
        // as the varint 80 e2 cf aa 06.
        request.mutable_startat()->set_seconds(1700000000);
        request.set_title("");
        // title (4) is on the wire as an empty text; endAt (3) and tags (5) are not.
        QTest::newRow("create meeting, empty title written")
            << bytesOf(request) << QByteArray("0a02753112060880e2cfaa062200");
    }
    {
        DecideMeetingJoinRequest request;
        request.set_meetingjoinrequestid("r");
        request.set_meetingid("m");
        request.set_participantid("p");
        // approve tracks whether it was set, so assigning false still writes `20 00`. Without that
        // presence the server could not tell a refusal from a field left out.
        request.set_approve(false);
        QTest::newRow("decide join, approve false written")
            << bytesOf(request) << QByteArray("0a017212016d1a01702000");
    }
    {
        GenFollowUpEmailRequest request;
        request.set_meetingid("m");
        request.set_participantid("p");
        // Encoded as `18 03`, field 3 holding the number 3. Only the number travels, so
        // renumbering the enum would silently change what the server is asked for.
        request.set_emaillength(FUEL_LONG);
        QTest::newRow("follow-up e-mail, FUEL_LONG is 3")
            << bytesOf(request) << QByteArray("0a016d1201701803");
    }
    {
        CreateReportRequest request;
        request.set_reporttype(EREPORT_CHEAT);
        // An enum's number is not its position: ETT_PROFILE is the fourth value of its list but
        // travels as 4, because 3 is not in use.
        request.set_targettype(ETT_PROFILE);
        request.set_targetid("t");
        request.set_detail("");
        QTest::newRow("report, ETT_PROFILE is 4")
            << bytesOf(request) << QByteArray("080110041a01742200");
    }
    {
        StreamTranscribeRequest request;
        // Setting the field is what puts `18 00` on the wire; leaving the setter out would drop
        // both bytes, although encoding() would read the same.
        request.set_encoding(StreamTranscribeRequest::PCM16);
        request.set_meetingid("m");
        request.set_meetingmessageid("x");
        // PCM16 is the zero value, yet the opening request states it.
        QTest::newRow("stt opening request, PCM16 written")
            << bytesOf(request) << QByteArray("180022016d2a0178");
    }
    {
        SignInWithSocialRequest request;
        request.set_googleidtoken("");
        request.set_appleidtoken("A");
        // Numbers above 15 need a tag of two bytes. Field 50 gives 50 * 8 + 2 = 402, written 92
        // 03, and field 100 gives 100 * 8 = 800, written a0 06.
        request.set_familyname("F");
        request.set_givenname("G");
        request.set_ismarketingagreed(true);
        QTest::newRow("social sign-in, numbers 50, 51, 100")
            << bytesOf(request) << QByteArray("0a00120141920301469a030147a00601");
    }
    {
        PUser user;
        // Packed form puts both numbers behind one tag and one length: 8a 01 is field 17 with wire
        // type 2, 02 the length, then 1 and 3.
        user.add_signinproviders(ESP_EMAIL);
        user.add_signinproviders(ESP_GOOGLE);
        QTest::newRow("sign-in providers packed") << bytesOf(user) << QByteArray("8a01020103");
    }
    {
        PMeetingMessage message;
        // 3 << 30 is 3221225472, above the largest signed 32-bit number, 2147483647. The LL suffix
        // keeps the shift itself in 64 bits. As a varint it is 80 80 80 80 0c, which is 12 << 28.
        message.set_filesize(3LL << 30);
        QTest::newRow("file size above 2 GiB, 64-bit")
            << bytesOf(message) << QByteArray("a801808080800c");
    }
    {
        PLiveTranscriptionChunk chunk;
        // Tag 3d is field 7 with wire type 5, and the four bytes are 0x3f000000 with the lowest
        // byte first. 0.5 is exact in binary, so no rounding blurs the comparison.
        chunk.set_startduration(0.5f);
        QTest::newRow("chunk start is a 32-bit float")
            << bytesOf(chunk) << QByteArray("3d0000003f");
    }
    {
        PUtterance utterance;
        // Tag 11 is field 2 with wire type 1, followed by eight bytes. Changing the schema between
        // float and double would change the wire type, and old and new programs could no longer
        // read each other's value.
        utterance.set_startseconds(0.5);
        QTest::newRow("utterance start is a 64-bit double")
            << bytesOf(utterance) << QByteArray("11000000000000e03f");
    }
    // A message with nothing set is empty on the wire.
    QTest::newRow("GetBlockedProfilesRequest")
        << bytesOf(GetBlockedProfilesRequest()) << QByteArray();
    QTest::newRow("IsBannedRequest") << bytesOf(IsBannedRequest()) << QByteArray();
    QTest::newRow("OnSignOutRequest") << bytesOf(OnSignOutRequest()) << QByteArray();
    QTest::newRow("WithdrawRequest") << bytesOf(WithdrawRequest()) << QByteArray();
    QTest::newRow("GetAnnouncementsRequest") << bytesOf(GetAnnouncementsRequest()) << QByteArray();
    // No getter default may leak out: a message type with many fields encodes to nothing until one
    // of them is set.
    QTest::newRow("PMeetingMessage unset") << bytesOf(PMeetingMessage()) << QByteArray();
}

void ApiWireTest::goldenBytes() {
    QFETCH(QByteArray, actual);
    QFETCH(QByteArray, expectedHex);
    // Compared as hex text so that a failure prints readable digits. An empty message gives empty
    // hex, which is why those rows expect an empty array.
    QCOMPARE(actual.toHex(), expectedHex);
}

// The rows mix numbers the schema lacks with listed ones, so that a lookup which always answered
// EE_UNSPECIFIED would fail too.
void ApiWireTest::unknownErrorCodeReadsUnspecified_data() {
    QTest::addColumn<qint64>("number");
    QTest::addColumn<int>("expected");

    QTest::newRow("newer server code") << qint64(140900) << int(EE_UNSPECIFIED);
    QTest::newRow("gap in user block") << qint64(30201) << int(EE_UNSPECIFIED);
    QTest::newRow("gap in friend block") << qint64(50101) << int(EE_UNSPECIFIED);
    QTest::newRow("gap in chat block") << qint64(90401) << int(EE_UNSPECIFIED);
    // Becomes a ten-byte varint on the wire, which must parse without disturbing the rest of the
    // response.
    QTest::newRow("negative") << qint64(-5) << int(EE_UNSPECIFIED);
    QTest::newRow("listed: verification not found")
        << qint64(10021) << int(EE_VERIFICATION_NOT_FOUND);
    // 10015 stands after 10016 in the schema, so this row would catch a lookup that relies on the
    // declaration order being sorted.
    QTest::newRow("listed: declared out of order") << qint64(10015) << int(EE_CONTENTS_NOT_FOUND);
    QTest::newRow("listed: last of the list")
        << qint64(210102) << int(EE_EVENT_RECOMMENDATION_TIME_EXCEEDED);
}

// Checks both ways a number gets in: as a field of a parsed response through knownEnum(), and as a
// bare integer through enumFromNumber(). The success flag is verified as well, since an unlisted
// code must not cost the fields beside it.
void ApiWireTest::unknownErrorCodeReadsUnspecified() {
    QFETCH(qint64, number);
    QFETCH(int, expected);

    // error is field 2 of BlockProfilesResponse, after success = true
    const auto response = parse<BlockProfilesResponse>(varintField(1, 1) + varintField(2, number));
    QVERIFY(response.success());
    QCOMPARE(int(knownEnum(response.error())), expected);
    QCOMPARE(int(enumFromNumber<EError>(static_cast<int>(number))), expected);
}

void ApiWireTest::unknownEnumNumbersReadZeroValue() {
    // A meeting message type the schema does not list reads as the first value; the rest of the
    // record reads normally, and the raw number goes back to the server unchanged.
    const QByteArray wire = QByteArray::fromHex("0a0161") + varintField(6, 9);
    // The bytes are 0a 01 61 30 09: the id "a" and type 9. The parser keeps the 9 in the field; it
    // is knownEnum() that maps it to a listed value.
    const auto message = parse<PMeetingMessage>(wire);
    QCOMPARE(knownEnum(message.type()), MT_UNSPECIFIED);
    QCOMPARE(message.id(), std::string("a"));
    // The comparison holds because the input lists its fields in rising order, which is how the
    // encoder writes them back.
    QCOMPARE(bytesOf(message), wire);

    // The counterpart: a listed number passes through unchanged, so the mapping touches unlisted
    // numbers only.
    QCOMPARE(knownEnum(parse<PMeetingMessage>(varintField(6, 2)).type()), MT_AUDIO);
    // An unset field reads as the zero value, here a real setting rather than an "unspecified"
    // marker.
    QCOMPARE(knownEnum(PMeetingMessage().visibilitytype()), PMeetingMessage::EVT_SHARED);
    QCOMPARE(knownEnum(parse<PMeeting>(varintField(6, 1)).status()), MS_LIVE);
    // 3 is the gap in this enum, inside its range, so a check against the lowest and highest
    // number alone would let it through.
    QCOMPARE(knownEnum(parse<CreateReportRequest>(varintField(2, 3)).targettype()),
             ETT_UNSPECIFIED);
    // The zero value here is a real encoding. After knownEnum() a caller cannot tell an unlisted
    // encoding from PCM16; only the raw field still holds the difference.
    QCOMPARE(knownEnum(parse<StreamTranscribeRequest>(varintField(3, 7)).encoding()),
             StreamTranscribeRequest::PCM16);
    QCOMPARE(knownEnum(BlockProfilesResponse().error()), EE_UNSPECIFIED);
}

// enumValues() must follow the schema's declaration order and not sort by number, which the one
// out-of-order pair makes visible.
void ApiWireTest::errorValuesInDeclarationOrder() {
    const std::vector<EError> values = enumValues<EError>();
    // The count is fixed on purpose: adding or removing an error code fails here until this number
    // is updated. A code added at the end also moves the last value checked below.
    QCOMPARE(values.size(), size_t(253));
    QCOMPARE(values.front(), EE_UNSPECIFIED);
    QCOMPARE(values.back(), EE_EVENT_RECOMMENDATION_TIME_EXCEEDED);
    // 10016 is declared before 10015; every other neighbour rises.
    QCOMPARE(values[16], EE_BANNED_USER);
    // Index 17 holds 10015, right after 10016 at index 16. Inserting a code earlier in the schema
    // shifts both indexes and the one skipped in the loop.
    QCOMPARE(values[17], EE_CONTENTS_NOT_FOUND);
    for (size_t i = 1; i < values.size(); ++i) {
        // Skips only the comparison of 10016 with 10015. The next turn compares 10015 with its
        // successor, so the rise is checked again from there.
        if (i == 17)
            continue;
        QVERIFY2(values[i - 1] < values[i], qPrintable(enumName(values[i])));
    }
    // Comparing the complete list shows that the gap at 3 produces no entry and that nothing
    // beyond the declared values appears.
    QCOMPARE(enumValues<EReportTargetType>(),
             (std::vector<EReportTargetType>{ETT_UNSPECIFIED, ETT_USER, ETT_MESSAGE, ETT_PROFILE,
                                             ETT_POST, ETT_COMMENT}));
}

// A protobuf Timestamp counts its nanos forward from the second, also before 1970, so they are
// never negative. The seconds must therefore be rounded down, not towards zero.
void ApiWireTest::timestampFromInstant_data() {
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<int>("nanos");

    QTest::newRow("epoch") << qint64(0) << qint64(0) << 0;
    QTest::newRow("1 us after") << qint64(1) << qint64(0) << 1000;
    // One microsecond before the epoch is second -1 plus 999,999,000 ns. Plain integer division
    // would give second 0 and -1000 ns, which is not a valid Timestamp.
    QTest::newRow("1 us before") << qint64(-1) << qint64(-1) << 999'999'000;
    QTest::newRow("1 s before") << qint64(-1'000'000) << qint64(-1) << 0;
    // -1,000,001 us rounds down to -2 s, leaving 999,999 us to add. The row before it divides
    // evenly and must stay at -1 s with no nanos.
    QTest::newRow("1 s and 1 us before") << qint64(-1'000'001) << qint64(-2) << 999'999'000;
    QTest::newRow("2023") << qint64(1'700'000'000'123'456) << qint64(1'700'000'000) << 123'456'000;
    // The start of year 1 is the earliest moment a Timestamp may hold.
    QTest::newRow("year 1") << qint64(-62'135'596'800'000'000) << qint64(-62'135'596'800) << 0;
}

void ApiWireTest::timestampFromInstant() {
    QFETCH(qint64, micros);
    QFETCH(qint64, seconds);
    QFETCH(int, nanos);

    const auto utc = core::Instant::fromMicros(micros, true);
    const auto timestamp = wire::fromDateTime(utc);
    QCOMPARE(qint64(timestamp.seconds()), seconds);
    QCOMPARE(timestamp.nanos(), nanos);
    // The way back is exact because an instant has whole microseconds, and each becomes 1000 ns
    // without a remainder.
    QCOMPARE(wire::toDateTime(timestamp), utc);

    // The zone of the instant does not matter, and what comes back is UTC.
    const auto local = core::Instant::fromMicros(micros, false);
    // The same count of microseconds flagged as local must give identical bytes, so the conversion
    // may not shift by the computer's time zone.
    QCOMPARE(wire::fromDateTime(local).SerializeAsString(), timestamp.SerializeAsString());
    QVERIFY(wire::toDateTime(wire::fromDateTime(local)).isUtc());
}

// Covers what only a received Timestamp can hold: nanos finer than a microsecond, and seconds too
// large for a count of microseconds.
void ApiWireTest::timestampToInstant_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<int>("nanos");
    QTest::addColumn<qint64>("micros");

    constexpr auto kMax = std::numeric_limits<qint64>::max();
    constexpr auto kMin = std::numeric_limits<qint64>::min();
    // An unset Timestamp reads as 0 and 0 and so becomes the epoch; code that must tell absent
    // from 1970 has to ask the message whether the field is set.
    QTest::newRow("absent") << qint64(0) << 0 << qint64(0);
    QTest::newRow("sub-microsecond dropped") << qint64(0) << 1999 << qint64(1);
    // 999,999,999 ns is cut to 999,999 us, and -1,000,000 + 999,999 gives -1. Cutting the nanos
    // before adding them moves the result to the earlier microsecond, not to 0.
    QTest::newRow("before epoch, nanos truncated") << qint64(-1) << 999'999'999 << qint64(-1);
    // Multiplying such seconds by 1,000,000 would overflow a signed 64-bit number, which is
    // undefined in C++. The conversion has to clamp to the nearest limit instead.
    QTest::newRow("beyond 64-bit micros saturates") << kMax << 0 << kMax;
    QTest::newRow("below 64-bit micros saturates") << kMin << 0 << kMin;
}

void ApiWireTest::timestampToInstant() {
    QFETCH(qint64, seconds);
    QFETCH(int, nanos);
    QFETCH(qint64, micros);

    google::protobuf::Timestamp timestamp;
    timestamp.set_seconds(seconds);
    timestamp.set_nanos(nanos);
    QCOMPARE(wire::toDateTime(timestamp), core::Instant::fromMicros(micros, true));
}

// Protobuf readers must accept a repeated number field in packed and unpacked form, even both in
// one message. The tag tells them apart: 8a 01 is field 17 with a length, 88 01 is field 17 with a
// single varint.
void ApiWireTest::signInProvidersPackedOrNot_data() {
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QStringList>("expected");

    const QStringList emailAndGoogle{"ESP_EMAIL", "ESP_GOOGLE"};
    QTest::newRow("packed") << QByteArray::fromHex("8a01020103") << emailAndGoogle;
    QTest::newRow("unpacked") << QByteArray::fromHex("880101880103") << emailAndGoogle;
    QTest::newRow("mixed") << QByteArray::fromHex("8801018a010103") << emailAndGoogle;
    // The packed elements are 1, 7 and 3. In a list the unlisted 7 disappears, while in a single
    // field it would read as the zero value.
    QTest::newRow("unlisted element dropped")
        << QByteArray::fromHex("8a0103010703") << emailAndGoogle;
    QTest::newRow("absent") << QByteArray() << QStringList();
}

void ApiWireTest::signInProvidersPackedOrNot() {
    QFETCH(QByteArray, wire);
    QFETCH(QStringList, expected);

    const auto user = parse<PUser>(wire);
    // knownEnums() filters the raw numbers first, and enumNames() then sees listed values only;
    // the order of the elements is kept.
    QCOMPARE(enumNames(knownEnums<ESignInProvider>(user.signinproviders())), expected);
}

void ApiWireTest::generatedPoolHoldsNamesAndMethods() {
    // The generated pool holds the schemas linked into the program, and a static archive links
    // only the objects something refers to. Refer to the schemas this test looks up by name only;
    // service.pb.cc defines no message type, so its descriptor table is the one handle on it.
    QVERIFY(ai_server::PartialTranscriptRequest::descriptor() != nullptr);
    QVERIFY(crm::ContactData::descriptor() != nullptr);
    QVERIFY(StreamTranscribeRequest::descriptor() != nullptr);
    // The volatile pointer makes the initialisation an access the compiler must keep, so the
    // reference to the table reaches the linker although nothing reads the variable.
    [[maybe_unused]] const void* volatile linkApiService = &descriptor_table_service_2eproto;

    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    // Nested types are found by their dotted names. The two names ending in Entry belong to the
    // hidden message protobuf generates for a map field, so they also show that the field is a
    // map.
    for (const char* name :
         {"ai_server.PartialTranscriptRequest", "ai_server.PartialTranscriptResponse",
          "crm.ContactData.PropertiesEntry", "PProfile.ForUpsert", "PMeetingMessage.SpeakerTag",
          "PLiveTranscriptionChunk.TextsEntry", "PAnnouncement.PPopup", "PUser",
          "google.protobuf.Timestamp"}) {
        QVERIFY2(pool->FindMessageTypeByName(name) != nullptr, name);
    }
    for (const char* name : {"EError", "EMeetingStatus", "PMeetingMessage.EVisibilityType",
                             "StreamTranscribeRequest.AudioEncoding", "EReportTargetType"}) {
        QVERIFY2(pool->FindEnumTypeByName(name) != nullptr, name);
    }
    // Without a package the full name is the bare name, which is why the message lookups above and
    // the /ApiService/ paths have no prefix.
    QVERIFY(pool->FindMessageTypeByName("PUser")->file()->package().empty());
    // The field's name is matched letter for letter, spelling included. Text output uses field
    // names, so changing one is visible there even though the bytes stay the same.
    QCOMPARE(PMeeting::descriptor()->FindFieldByNumber(61)->name(),
             std::string("lastSummrizedBatch"));

    QCOMPARE(std::size(kMethods), size_t(51));
    for (const MethodRow& row : kMethods) {
        const QString path = QString::fromLatin1(row.path);
        // The leading slash makes section 0 empty. "/crm.CrmIntegrationService/GetHubSpotToken"
        // therefore gives the service in section 1 and the method in section 2.
        const QString service = path.section(QLatin1Char('/'), 1, 1);
        const QString method = path.section(QLatin1Char('/'), 2, 2);
        // Takes the part before the first dot, so "crm.CrmIntegrationService" gives "crm." and
        // "ApiService" gives an empty prefix. A package of several parts would need more than this
        // one section.
        const QString package = service.contains(QLatin1Char('.'))
                                    ? service.section(QLatin1Char('.'), 0, 0) + QLatin1Char('.')
                                    : QString();
        const auto* serviceDescriptor = pool->FindServiceByName(service.toStdString());
        QVERIFY2(serviceDescriptor != nullptr, row.path);
        const auto* methodDescriptor = serviceDescriptor->FindMethodByName(method.toStdString());
        QVERIFY2(methodDescriptor != nullptr, row.path);
        QCOMPARE(QString::fromStdString(methodDescriptor->input_type()->full_name()),
                 package + QLatin1String(row.request));
        QCOMPARE(QString::fromStdString(methodDescriptor->output_type()->full_name()),
                 package + QLatin1String(row.response));
        // Both flags must agree with the row, so a method streaming in one direction fails
        // whichever kind its row states.
        const bool bidi = row.kind == Kind::BidiStream;
        QCOMPARE(methodDescriptor->client_streaming(), bidi);
        QCOMPARE(methodDescriptor->server_streaming(), bidi);
    }
    // No method beyond the table.
    int total = 0;
    // The services can be dereferenced without a check: each of the four has rows in the table,
    // and the loop above ends the test if one is not found. A fifth service would have to be added
    // here by hand.
    for (const char* service :
         {"ApiService", "STTService", "ai_server.AIServer", "crm.CrmIntegrationService"})
        total += pool->FindServiceByName(service)->method_count();
    QCOMPARE(total, 51);
}

// The names are a stored form, so they must lead back to the same value, and text that matches no
// name must fall back to the zero value instead of failing.
void ApiWireTest::enumStoredNames() {
    QCOMPARE(enumName(MS_LIVE), QStringLiteral("MS_LIVE"));
    QCOMPARE(enumName(PMeetingMessage::EVT_PRIVATE), QStringLiteral("EVT_PRIVATE"));
    // An unlisted number has no name of its own and is given that of the zero value, so the number
    // 9 is lost once stored this way.
    QCOMPARE(enumName(static_cast<EMeetingMessageType>(9)), QStringLiteral("MT_UNSPECIFIED"));

    QCOMPARE(enumFromName<EMeetingStatus>(QStringLiteral("MS_LIVE")), MS_LIVE);
    // This enum mixes prefixes: its zero value starts with EMS_, the live status with MS_. The
    // name has to match exactly, with no guess at a near one.
    QCOMPARE(enumFromName<EMeetingStatus>(QStringLiteral("EMS_LIVE")), EMS_UNSPECIFIED);
    QCOMPARE(enumFromName<EMeetingStatus>(QString()), EMS_UNSPECIFIED);
    // The case of the letters counts, so the lower-case text is unknown and falls back to ECS_ALL,
    // the zero value.
    QCOMPARE(enumFromName<EChatAllowStatus>(QStringLiteral("ecs_no_one")), ECS_ALL);
    QCOMPARE(enumFromName<EReportTargetType>(QStringLiteral("ETT_PROFILE")), ETT_PROFILE);
    QCOMPARE(enumFromName<PMeetingMessage::EVisibilityType>(QStringLiteral("nope")),
             PMeetingMessage::EVT_SHARED);

    // A list drops unknown and empty names and keeps the others in order, unlike the single
    // lookup, which puts the zero value in their place.
    QCOMPARE(enumsFromNames<EMeetingMessageType>({"MT_TEXT", "MT_BOGUS", "MT_AUDIO", ""}),
             (std::vector<EMeetingMessageType>{MT_TEXT, MT_AUDIO}));
    QVERIFY(enumsFromNames<ELLMModel>({}).empty());

    // Every error code survives the stored form.
    for (const EError value : enumValues<EError>())
        QCOMPARE(enumFromName<EError>(enumName(value)), value);
}

// Two forms are compared: toTextFormat() shows a message in full, and toLogText() hides secrets
// and personal data. The planted values contain "secret" so that one search finds a leak anywhere
// in the log text.
void ApiWireTest::textForms() {
    PMeeting meeting;
    meeting.set_title("주간 회의");
    meeting.add_participantids("u1");
    meeting.set_status(MS_LIVE);
    meeting.mutable_currentsummary()->set_level(2);
    const QString text = wire::toTextFormat(meeting);
    // Korean text must appear as written. Protobuf's default printer turns bytes outside ASCII
    // into octal escapes, which would make this search fail.
    QVERIFY2(text.contains(QStringLiteral("title: \"주간 회의\"")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("status: MS_LIVE")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("currentSummary {\n  level: 2\n}")), qPrintable(text));

    SignInWithSocialRequest signIn;
    signIn.set_googleidtoken("");
    signIn.set_appleidtoken("apple-secret");
    signIn.set_givenname("Ada");
    const QString signInLog = wire::toLogText(signIn);
    QVERIFY2(!signInLog.contains(QStringLiteral("apple-secret")), qPrintable(signInLog));
    QVERIFY2(signInLog.contains(QStringLiteral("appleIdToken: \"<redacted>\"")),
             qPrintable(signInLog));
    // An empty token is shown as empty and not as redacted, so a log still tells a token that was
    // sent blank from one that had a value.
    QVERIFY2(signInLog.contains(QStringLiteral("googleIdToken: \"\"")), qPrintable(signInLog));
    QVERIFY2(signInLog.contains(QStringLiteral("givenName: \"Ada\"")), qPrintable(signInLog));
    // The redaction must leave the caller's message alone, since the same object may still have to
    // be sent.
    QCOMPARE(signIn.appleidtoken(), std::string("apple-secret"));

    SendMeetingMessageRequest send;
    // The address carries its token in the query, so it is hidden like a token. It sits in a
    // nested message, which shows that the redaction goes below the top level.
    send.mutable_meetingmessage()->set_downloadurl("https://files/x?token=secret");
    send.mutable_meetingmessage()->set_text("hello");
    CreateInquiryRequest inquiry;
    inquiry.add_imageurilist("https://files/y?token=secret");
    VerifySignInWithEmailRequest verify;
    verify.set_verificationcode("123456");
    verify.set_hash("h-secret");
    for (const QString& log :
         {wire::toLogText(send), wire::toLogText(inquiry), wire::toLogText(verify)}) {
        // The verification code has no "secret" in it and needs its own search.
        QVERIFY2(!log.contains(QStringLiteral("secret")) && !log.contains("123456"),
                 qPrintable(log));
    }
    // Ordinary content stays readable; hiding everything would satisfy the checks above but leave
    // the log useless.
    QVERIFY(wire::toLogText(send).contains(QStringLiteral("text: \"hello\"")));

    // What identifies a person: phone numbers, their hashes and e-mail addresses.
    SearchUsersRequest search;
    search.add_phonenumberhashes("hash-secret");
    search.add_uuids("u1");
    StartSignInWithEmailRequest email;
    email.set_email("ada-secret@example.com");
    email.set_languagecode("en");
    PUser user;
    user.set_id("u2");
    user.set_phonenumber("+82-10-secret");
    user.set_phonenumberhash("h2-secret");
    user.set_email("bob-secret@example.com");
    // A number inside the nested profile, which must be hidden just like the one on the user
    // itself.
    user.mutable_defaultprofile()->set_publicphonenumber("+1-555-secret");
    for (const QString& log :
         {wire::toLogText(search), wire::toLogText(email), wire::toLogText(user)}) {
        QVERIFY2(!log.contains(QStringLiteral("secret")), qPrintable(log));
        // Proves that the field was printed with a replacement; a log that left it out or came
        // back empty would pass the check above.
        QVERIFY2(log.contains(QStringLiteral("<redacted>")), qPrintable(log));
    }
    QVERIFY(wire::toLogText(search).contains(QStringLiteral("uuids: \"u1\"")));
    QVERIFY(wire::toLogText(email).contains(QStringLiteral("languageCode: \"en\"")));

    // A guest is a participant id whose value is the person; the kind stays readable, in every
    // field that holds one, a user's id stays whole.
    CreateMeetingRequest create;
    // One plain user id and three guest ids, told apart by the prefix before the colon. A repeated
    // field has to be treated element by element.
    for (const char* id : {"u1", "em:guest-secret@example.com", "pn:+8210secret", "nm:Secret Kim"})
        create.add_participantids(id);
    DecideMeetingJoinRequest join;
    join.set_participantid("li:secret-linkedin");
    const QString meetingLog = wire::toLogText(create) + wire::toLogText(join);
    // Searches for "ecret" so that both "secret" and the capital S of "Secret Kim" are found.
    QVERIFY2(!meetingLog.contains(QStringLiteral("ecret")), qPrintable(meetingLog));
    // The quotes are part of the search, so the whole value must match: "em:***" keeps the prefix
    // and nothing after the colon, and "u1" is untouched.
    for (const char* kept : {"\"u1\"", "\"em:***\"", "\"pn:***\"", "\"nm:***\"", "\"li:***\""})
        QVERIFY2(meetingLog.contains(QLatin1String(kept)), kept);
}

// Provides a main() with a QCoreApplication, so the tests run without a display. The class is
// declared in a source file, so its generated moc code has to be included after it.
QTEST_GUILESS_MAIN(ApiWireTest)
#include "test_api_wire.moc"

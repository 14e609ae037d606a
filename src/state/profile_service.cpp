/*
 * Forwards the profile set-up's requests to the server interfaces and the storage helpers,
 * converting between this layer's types and those of the api. It holds only references, so what
 * they refer to must outlive the service. Checks, uploads and saves hand back a task to await,
 * while the clean-up methods return at once and leave their work to the background scope. The
 * paths an upload returns are what removeFilesLater takes if the save falls through.
 */
#include "state/profile_service.h"

#include "api/auth_grpc_interface.h"
#include "api/user_grpc_interface.h"
#include "api/user_utils.h"
#include "core/task_scope.h"
#include "models/user/user_id_rule.h"

namespace mavunt::state {

ProfileService::ProfileService(api::AuthGrpcInterface& auth, api::UserGrpcInterface& users,
                               const api::ApiPorts& ports, core::TaskScope& background)
    : m_auth(auth), m_users(users), m_ports(ports), m_background(background) {}

bool ProfileService::isValidHandle(const QString& handle) {
    return models::isValidUserId(handle);
}

// No coroutine of its own: the interface's task is returned as it is, with its errors unchanged.
QCoro::Task<core::Result<bool>> ProfileService::checkHandle(QString handle) {
    return m_auth.checkHandle(std::move(handle));
}

QCoro::Task<core::Result<models::JUser>> ProfileService::updateHandle(QString handle) {
    return m_auth.updateHandle(std::move(handle));
}

namespace {

// A failed upload needs no special case, since empty links carry over and make ok() false.
UploadedImages uploadedOf(const api::UploadedImages& uploaded) {
    return UploadedImages{.urls = uploaded.urls, .paths = uploaded.paths};
}

} // namespace

// The upload runs in the task made before the first suspension, so nothing of the service is
// touched after it.
QCoro::Task<UploadedImages> ProfileService::uploadProfileImages(QByteArray image) {
    QCoro::Task<api::UploadedImages> upload =
        api::UserUtils::uploadProfileImages(m_ports, std::move(image));
    const api::UploadedImages uploaded = co_await upload;
    co_return uploadedOf(uploaded);
}

QCoro::Task<UploadedImages> ProfileService::uploadCoverImage(QByteArray image) {
    QCoro::Task<api::UploadedImages> upload =
        api::UserUtils::uploadCoverImage(m_ports, std::move(image));
    const api::UploadedImages uploaded = co_await upload;
    co_return uploadedOf(uploaded);
}

QCoro::Task<core::Result<models::JProfile>>
ProfileService::upsertDefaultProfile(ProfileInput input) {
    // Copied field by field, so a field added to ProfileInput reaches the server only if it gets a
    // line here too.
    api::DefaultProfileInput sent;
    sent.companyName = std::move(input.companyName);
    sent.companyPosition = std::move(input.companyPosition);
    sent.coverImgUrl = std::move(input.coverImgUrl);
    sent.description = std::move(input.description);
    sent.familyName = std::move(input.familyName);
    sent.genAiProfile = input.genAiProfile;
    sent.gender = input.gender;
    sent.givenName = std::move(input.givenName);
    sent.linkedinId = std::move(input.linkedinId);
    sent.profileImgUrl = std::move(input.profileImgUrl);
    sent.publicPhoneNumber = std::move(input.publicPhoneNumber);
    sent.thumbnailImgUrl = std::move(input.thumbnailImgUrl);
    return m_users.upsertDefaultProfile(std::move(sent));
}

// The caller gets no result back, so it cannot tell whether the files were removed.
void ProfileService::removeFilesLater(QStringList paths) {
    m_background.start(api::UserUtils::removeFiles(m_ports, std::move(paths)));
}

void ProfileService::deletePreviousImagesLater(std::optional<QStringList> keepPhotos,
                                               std::optional<QStringList> keepCovers) {
    // Absent and empty differ: no list starts nothing, while an empty list still starts the
    // deletion with no picture to keep. Photos and covers are separate tasks, and neither is
    // awaited here.
    if (keepPhotos)
        m_background.start(api::UserUtils::deletePrevProfileImages(m_ports, *keepPhotos));
    if (keepCovers)
        m_background.start(api::UserUtils::deletePrevCoverImages(m_ports, *keepCovers));
}

} // namespace mavunt::state

#include "state/profile_service.h"

#include "api/auth_grpc_interface.h"
#include "core/task_scope.h"
#include "models/user/user_id_rule.h"

namespace mavunt::state {

ProfileService::ProfileService(api::AuthGrpcInterface& auth, api::UserGrpcInterface& users,
                               const api::ApiPorts& ports, core::TaskScope& background)
    : m_auth(auth), m_users(users), m_ports(ports), m_background(background) {}

bool ProfileService::isValidHandle(const QString& handle) {
    return models::isValidUserId(handle);
}

QCoro::Task<core::Result<bool>> ProfileService::checkHandle(QString handle) {
    return m_auth.checkHandle(std::move(handle));
}

QCoro::Task<core::Result<models::JUser>> ProfileService::updateHandle(QString handle) {
    return m_auth.updateHandle(std::move(handle));
}

QCoro::Task<api::UploadedImages> ProfileService::uploadProfileImages(QByteArray image) {
    return api::UserUtils::uploadProfileImages(m_ports, std::move(image));
}

QCoro::Task<api::UploadedImages> ProfileService::uploadCoverImage(QByteArray image) {
    return api::UserUtils::uploadCoverImage(m_ports, std::move(image));
}

QCoro::Task<core::Result<models::JProfile>>
ProfileService::upsertDefaultProfile(api::DefaultProfileInput input) {
    return m_users.upsertDefaultProfile(std::move(input));
}

void ProfileService::removeFilesLater(QStringList paths) {
    m_background.start(api::UserUtils::removeFiles(m_ports, std::move(paths)));
}

void ProfileService::deletePreviousImagesLater(std::optional<QStringList> keepPhotos,
                                               std::optional<QStringList> keepCovers) {
    if (keepPhotos)
        m_background.start(api::UserUtils::deletePrevProfileImages(m_ports, *keepPhotos));
    if (keepCovers)
        m_background.start(api::UserUtils::deletePrevCoverImages(m_ports, *keepCovers));
}

} // namespace mavunt::state

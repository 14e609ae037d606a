#pragma once

#include "api/api_ports.h"

#include <QString>

namespace mavunt::api {

// The cloud-storage folders of the signed-in user; plain texts computed on each read.
class UserStorageUtils {
public:
    explicit UserStorageUtils(const ApiPorts& ports) : m_ports(ports) {}

    // "prod/user/" + the signed-in user's id.
    QString baseRefPath() const;
    QString profileImageRefPath() const { return baseRefPath() + QStringLiteral("/profile-image"); }
    QString coverImageRefPath() const { return baseRefPath() + QStringLiteral("/cover-image"); }
    QString inquiryImageRefPath() const { return baseRefPath() + QStringLiteral("/inquiry-image"); }
    QString reportImageRefPath() const { return baseRefPath() + QStringLiteral("/report-image"); }

private:
    const ApiPorts& m_ports;
};

} // namespace mavunt::api

#pragma once

#include "core/observable.h"
#include "core/task_scope.h"
#include "models/user/user.h"
#include "state/navigation_service.h"
#include "state/profile_service.h"
#include "ui/widgets/profile_image_sheet.h"

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace mavunt::l10n {
class Localization;
class Lt;
} // namespace mavunt::l10n
namespace mavunt::state {
class StateServices;
}

namespace mavunt::ui {

class CoverImageWidget;
class DefaultButton;
class ModalOverlay;
class NetworkImageCache;
class ProfileImageWidget;

// What the profile screen uses; of() takes the root's state services.
// Asks the user for a picture file; none when cancelled.
using ImageFileChooser = std::function<QCoro::Task<std::optional<QString>>(QWidget* context)>;

struct ProfileServices {
    // The signed-in user: the form starts from it and publishes the saved profile to it.
    core::Observable<std::optional<models::JUser>>* me = nullptr;
    // After a saved registration: the app goes on to the main screen.
    std::function<void()> registrationDone;
    std::function<void()> popToFirst;
    // The handle, the pictures and the save.
    state::ProfileService* profiles = nullptr;
    // A new picture from a source, cropped to the aspect ratio; none when the user cancels or it
    // fails (the failure is logged). Unset: pickProfilePicture with chooseImageFile.
    std::function<QCoro::Task<std::optional<QByteArray>>(EProfileImageSettingOption source,
                                                         double aspectRatio, QWidget* context)>
        pickImage;
    // "Select Photo"'s file; none when the user cancels. Unset: the system's file dialog.
    ImageFileChooser chooseImageFile;
    // The system's region ("US" when it cannot be read).
    std::function<QString()> countryCode;
    // Where the avatar's and the cover's pictures come from; none: addresses are not fetched.
    NetworkImageCache* images = nullptr;
    // The language the form's texts are read in (none: the built-in English texts).
    l10n::Localization* localization = nullptr;

    static ProfileServices of(state::StateServices& state, l10n::Localization* localization,
                              NetworkImageCache* images = nullptr);
};

// An image file the user names in the system's file dialog; none when cancelled.
QCoro::Task<std::optional<QString>> chooseImageWithDialog(QWidget* context, const l10n::Lt& lt);

// A new profile picture: "Camera" takes a photo, "Select Photo" reads the file chooseFile names
// (the system's file dialog when unset) off the UI thread, refusing a file over
// state::CommunityService::kMaxImageBytes unread with a toast on context; then the crop page.
// None when the user cancels or it fails (logged).
QCoro::Task<std::optional<QByteArray>> pickProfilePicture(EProfileImageSettingOption source,
                                                          double aspectRatio, QWidget* context,
                                                          const l10n::Lt& lt,
                                                          ImageFileChooser chooseFile);

// The LinkedIn id of a public-profile address ("https://www.linkedin.com/in/<id>/"); empty when
// the text is none.
QString extractLinkedinId(const QString& text);
// The platform locale's country code (NavigationService::getCountryCode).
QString systemCountryCode();

// The profile form, for the registration step and for editing. It works on a copy of the signed-in
// user and publishes the saved profile only when the backend took it; the earlier pictures are
// removed from storage only then.
class SetProfileScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIdMax = 15;
    static constexpr int kIdMin = 4;
    static constexpr int kNameMax = 70;
    static constexpr int kTextMax = 100;

    SetProfileScreen(ProfileServices services, bool isRegistration, bool backAfterSave,
                     QWidget* parent = nullptr);

    QCoro::Task<void> submit(bool genAiProfile = false);

    // Absent: unchanged; empty: remove the picture; otherwise the new picture.
    void setPickedPhoto(std::optional<QByteArray> bytes);
    void setPickedCover(std::optional<QByteArray> bytes);
    const std::optional<QByteArray>& pickedPhoto() const { return m_photo; }
    const std::optional<QByteArray>& pickedCover() const { return m_cover; }
    QCoro::Task<void> imageEditDialog();
    QCoro::Task<void> onTapCoverImage();

    const QString& country() const { return m_country; }
    void setCountry(const QString& region);
    bool isBusy() const { return m_busy; }
    const std::optional<models::JUser>& editedUser() const { return m_edited; }

    QLineEdit* givenNameField() const { return m_givenName; }
    QLineEdit* familyNameField() const { return m_familyName; }
    QLineEdit* idField() const { return m_id; }
    QLineEdit* companyField() const { return m_company; }
    QLineEdit* jobTitleField() const { return m_jobTitle; }
    QPlainTextEdit* aboutMeField() const { return m_aboutMe; }
    QLineEdit* phoneField() const { return m_phone; }
    QLineEdit* linkedinField() const { return m_linkedin; }
    QPushButton* dialCodeButton() const { return m_dialCode; }
    ProfileImageWidget* avatar() const { return m_avatar; }
    CoverImageWidget* cover() const { return m_coverView; }

signals:
    // The backend took the profile: the registration goes on to the main screen.
    void saved();
    // backAfterSave: this page is to be closed.
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The form's parts, top to bottom.
    QWidget* buildAppBar();
    QWidget* buildPage(QVBoxLayout* outer);
    QWidget* buildPhotos(const models::JProfile& profile, QWidget* page);
    QWidget* buildAiCard(QWidget* page);
    void addDivider(QWidget* page, QVBoxLayout* column);
    void addTextFields(const models::JProfile& profile, QWidget* page, QVBoxLayout* column);
    void addAboutMe(const models::JProfile& profile, QWidget* page, QVBoxLayout* column);
    void addPhoneAndLinkedin(QWidget* page, QVBoxLayout* column);
    void connectFocusOrder();
    // The stored LinkedIn id and phone number, and the phone's country.
    void fillContacts(const models::JProfile& profile);
    void buildBusyLayer();
    QLineEdit* makeLine(const QString& name, int max, const QString& hint);

    // What a save has uploaded so far: the new files, and which pictures the save keeps (none
    // given: that folder is left alone).
    struct PendingPictures {
        QStringList newFiles;
        std::optional<QStringList> keepPhotos;
        std::optional<QStringList> keepCovers;
    };
    // The steps of submit: the checked form with the handle changed on the server; the new
    // pictures in storage; the saved profile published and the old pictures removed.
    QCoro::Task<std::optional<models::JProfile>> checkedProfile(bool genAiProfile);
    QCoro::Task<bool> uploadPictures(models::JProfile& profile, PendingPictures& pictures);
    QString publicPhoneNumber() const;
    state::ProfileInput profileInput(const models::JProfile& profile, bool genAiProfile) const;
    void finishSave(const models::JProfile& savedProfile, const PendingPictures& pictures);

    QCoro::Task<void> pickFor(bool cover);
    QCoro::Task<std::optional<bool>> photoDialog();
    void openCountryPicker();
    void fail(const QString& toast);
    void setBusy(bool busy, const QString& loadingText = {});
    void rebuildImages();

    ProfileServices m_services;
    bool m_isRegistration;
    bool m_backAfterSave;
    std::optional<models::JUser> m_edited;
    std::optional<QByteArray> m_photo;
    std::optional<QByteArray> m_cover;
    QString m_country;
    bool m_busy = false;
    QString m_loadingText;

    QLineEdit* m_givenName = nullptr;
    QLineEdit* m_familyName = nullptr;
    QLineEdit* m_id = nullptr;
    QLabel* m_at = nullptr;
    QLineEdit* m_company = nullptr;
    QLineEdit* m_jobTitle = nullptr;
    QPlainTextEdit* m_aboutMe = nullptr;
    QLineEdit* m_phone = nullptr;
    QLineEdit* m_linkedin = nullptr;
    QLineEdit* m_linkedin2 = nullptr;
    QPushButton* m_dialCode = nullptr;
    ProfileImageWidget* m_avatar = nullptr;
    CoverImageWidget* m_coverView = nullptr;
    QWidget* m_saveSlot = nullptr;
    QWidget* m_saveLabel = nullptr;
    QWidget* m_saveSpinner = nullptr;
    DefaultButton* m_aiButton = nullptr;
    QWidget* m_busyLayer = nullptr;
    QLabel* m_busyText = nullptr;
    core::TaskScope m_tasks;
};

// The country list of the dial-code picker: the favourites first, then every region the
// phone-number library knows, by name. Chooses on a click; closes without a value otherwise.
ModalOverlay* buildCountryPicker(QWidget* context, const l10n::Lt& lt,
                                 const QStringList& favourites);
// "+82" for "KR".
QString dialCodeText(const QString& region);

} // namespace mavunt::ui

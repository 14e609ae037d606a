/*
 * Shows the signed-in user's profile as a form and saves it, and supplies the picture picking, the
 * camera shot and the country list that the form uses. The screen works on a copy of the user
 * taken from ProfileServices; without a user it builds no form. Picked pictures wait in m_photo
 * and m_cover until the save, which has a fixed order: check the fields, upload the pictures,
 * store the profile, then finishSave() publishes the user and clears away the old pictures. A step
 * that fails shows a toast and ends the busy state through fail(). The old pictures are left alone
 * until the profile that replaces them is stored.
 */
#include "ui/profile/set_profile_screen.h"

#include "core/awaiting.h"
#include "core/error_code.h"
#include "core/logger.h"
#include "l10n/localization.h"
#include "models/user/phone_number_utils.h"
#include "state/community_service.h"
#include "state/state_services.h"
#include "ui/avatar/profile_image_widget.h"
#include "ui/profile/image_crop_screen.h"
#include "ui/theme/theme.h"
#include "ui/widgets/cover_image_widget.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/link_utils.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/rounded_box.h"
#include "ui/widgets/svg_icon.h"

#include <QBuffer>
#include <QCamera>
#include <QCoroSignal>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageCapture>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr QLatin1StringView kArea{"[SetProfile]"};
// The ratio pickFor() asks the crop page for when the picture is a cover, about 2.08; an avatar is
// cropped with 1.0.
constexpr double kCoverAspect = 25.0 / 12.0;
// Used for the avatar's size, for the space left under the cover and for the avatar's position, so
// the three stay in step.
constexpr int kAvatarSide = 100;
constexpr int kFormWidth = 560;
// Applies to each of the two waits in takePhoto(), for the camera to be ready and for the picture,
// so together they can last 20 seconds.
constexpr int kCameraTimeoutMs = 10000;
// fillContacts() puts this before the stored id to show a full address, and profileInput() takes
// the id out of the address again.
constexpr QLatin1StringView kLinkedinPrefix{"https://www.linkedin.com/in/"};

// Focus changes the colour alone; border width and padding are the same in both states, so the
// text does not jump. The colour is written with its alpha part, which Qt style sheets read as the
// first two digits.
QString fieldStyle(bool focused) {
    const AppTokens& t = tokensOf();
    return QStringLiteral("border: 1px solid %1; border-radius: 10px; padding: 8px 12px;"
                          "background: transparent;")
        .arg((focused ? t.borderFocused : t.borderStrong).name(QColor::HexArgb));
}

// A label with the highlighted " *" of a required field.
QLabel* subtitle(const QString& text, bool withAsterisk, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    // The label shows rich text because of the coloured star, so the text itself is escaped: a "<"
    // or "&" in a translation would otherwise be read as markup.
    QString html = text.toHtmlEscaped();
    if (withAsterisk)
        html +=
            QStringLiteral("<span style=\"color: %1;\"> *</span>").arg(tokensOf().primary.name());
    label->setText(html);
    setTextRole(label, Typo::label2, Token::textSecondary);
    return label;
}

// "n / max" under a field, kept current.
QLabel* counter(int max, QWidget* parent) {
    // Starts at 0 whatever the field holds; the caller connects it to the field and fills it in
    // once.
    auto* label = new QLabel(QStringLiteral("0 / %1").arg(max), parent);
    label->setAlignment(Qt::AlignRight);
    setTextRole(label, Typo::caption1, Token::textTertiary);
    return label;
}

// The camera's one still picture; none when there is no camera or it gives nothing in time.
QCoro::Task<std::optional<QByteArray>> takePhoto(QWidget* context, const l10n::Lt& lt) {
    if (QMediaDevices::videoInputs().isEmpty()) {
        core::logger.warning(QStringLiteral("[ImageUtils] No camera is available"));
        customToast(context, lt.setProfile_noCamera());
        co_return std::nullopt;
    }
    // Camera, capture and session live in the coroutine's frame, so they survive the waits below
    // and are destroyed on each way out.
    QCamera camera(QMediaDevices::defaultVideoInput());
    QImageCapture capture;
    QMediaCaptureSession session;
    session.setCamera(&camera);
    session.setImageCapture(&capture);
    camera.start();
    // Waits only if the camera is not ready yet. A camera that is ready already would send no
    // change, and the wait would run to its full 10 seconds.
    if (!capture.isReadyForCapture()) {
        auto ready = qCoro(&capture, &QImageCapture::readyForCaptureChanged,
                           std::chrono::milliseconds(kCameraTimeoutMs));
        co_await ready;
    }
    // The state is asked again instead of trusting the wait, which ends in the same way on a
    // timeout and on a change to not ready.
    if (!capture.isReadyForCapture()) {
        core::logger.warning(QStringLiteral("[ImageUtils] The camera did not become ready"));
        co_return std::nullopt;
    }
    capture.capture();
    auto captured =
        qCoro(&capture, &QImageCapture::imageCaptured, std::chrono::milliseconds(kCameraTimeoutMs));
    const auto image = co_await captured;
    camera.stop();
    // The wait gives an empty result when no picture came within the time.
    if (!image) {
        core::logger.warning(QStringLiteral("[ImageUtils] The camera gave no picture"));
        co_return std::nullopt;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The signal carries an id and the picture, so element 1 is the picture. It is written as PNG
    // bytes because pickProfilePicture() hands bytes to the crop page, for a photo as for a file.
    std::get<1>(*image).save(&buffer, "PNG");
    co_return bytes;
}

// The picker of pickProfilePicture whose texts are those of localization.
auto pickerIn(l10n::Localization* localization, ImageFileChooser chooseFile) {
    // The texts are looked up when a picture is picked and not when the picker is made, so a
    // language changed in between is followed.
    return [localization, chooseFile](EProfileImageSettingOption source, double aspectRatio,
                                      QWidget* context) {
        return pickProfilePicture(source, aspectRatio, context, l10n::textsOf(localization),
                                  chooseFile);
    };
}

} // namespace

QCoro::Task<std::optional<QString>> chooseImageWithDialog(QWidget* context, const l10n::Lt& lt) {
    // The dialog runs its own event loop and blocks here until it is closed. An empty path means
    // that the user cancelled.
    const QString path = QFileDialog::getOpenFileName(
        context, lt.common_selectFromAlbum(), QString(),
        QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.bmp *.gif)"));
    if (path.isEmpty())
        co_return std::nullopt;
    co_return path;
}

// Gets the bytes from the camera or a file and passes them through the crop page. The result is
// empty when the user cancels, when the source gives nothing or when the context widget is gone.
QCoro::Task<std::optional<QByteArray>> pickProfilePicture(EProfileImageSettingOption source,
                                                          double aspectRatio, QWidget* context,
                                                          const l10n::Lt& lt,
                                                          ImageFileChooser chooseFile) {
    // The context can be destroyed during a wait, so the guard is tested before the widget is used
    // again for a toast or as the parent of the crop page.
    QPointer<QWidget> guard(context);
    std::optional<QByteArray> original;
    if (source == EProfileImageSettingOption::camera) {
        original = co_await takePhoto(context, lt);
    } else if (source == EProfileImageSettingOption::album) {
        std::optional<QString> path;
        // A caller may bring its own file chooser; without one the file dialog is used.
        if (chooseFile)
            path = co_await chooseFile(context);
        else
            path = co_await chooseImageWithDialog(context, lt);
        if (!path || !guard)
            co_return std::nullopt;
        // Any file the user names: its size is checked before a byte is read, on a worker.
        const core::Result<QByteArray> bytes = co_await state::CommunityService::readImageFile(
            *path, state::CommunityService::kMaxImageBytes);
        if (!guard)
            co_return std::nullopt;
        if (bytes) {
            original = *bytes;
        } else if (bytes.error().code == core::errc::kOutOfRange) {
            customToast(guard, lt.inquiry_image30MB());
        } else {
            core::logger.warning(kArea + QStringLiteral(" Failed to read the picked picture"),
                                 bytes.error().toString());
        }
    }
    // A source that is neither camera nor album also ends here, as original was not set.
    if (!original || !guard)
        co_return std::nullopt;
    co_return co_await ImageCropScreen::open(std::move(*original), aspectRatio,
                                             lt.settings_adjustPhoto(), lt, guard);
}

QString systemCountryCode() {
    return state::NavigationService::getCountryCode();
}

ProfileServices ProfileServices::of(state::StateServices& state, l10n::Localization* localization,
                                    NetworkImageCache* images) {
    ProfileServices services;
    services.images = images;
    services.localization = localization;
    // The functions below keep this bare pointer, so the services must not be used after the
    // navigation service is gone.
    state::NavigationService* navigation = state.navigation.get();
    services.me = &navigation->me;
    services.registrationDone = [navigation] {
        navigation->systemStatus.set(state::ESystemStatus::main);
    };
    services.popToFirst = [navigation] { navigation->popToFirst(); };
    services.profiles = &state.profiles;
    // The empty chooser makes pickProfilePicture() open the file dialog.
    services.pickImage = pickerIn(localization, {});
    services.countryCode = systemCountryCode;
    return services;
}

QString extractLinkedinId(const QString& text) {
    // Blank input gives an empty id, which checkedProfile() takes as a missing address and
    // profileInput() sends as no id.
    if (text.trimmed().isEmpty())
        return {};
    return LinkUtils::extractLinkedinId(text);
}

QString dialCodeText(const QString& region) {
    const int code = models::PhoneNumberUtils::callingCodeOf(region);
    // A region without a calling code gives a bare "+"; "US" gives "+1".
    return code > 0 ? QStringLiteral("+%1").arg(code) : QStringLiteral("+");
}

// Builds the overlay but does not show it; openCountryPicker() does that and waits. The result is
// the region code of the clicked row, and an overlay closed in another way brings no region.
ModalOverlay* buildCountryPicker(QWidget* context, const l10n::Lt& lt,
                                 const QStringList& favourites) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::center);
    overlay->setObjectName(QStringLiteral("countryPicker"));
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    auto* card = new RoundedBox(fixed::kDialogBackground, 16, overlay);
    card->setMinimumHeight(520);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(20, 20, 20, 20);
    auto* title = new QLabel(lt.setProfile_selectCountry(), card);
    setTextRole(title, Typo::headline3, Token::textPrimary);
    setFixedTextColor(title, fixed::kDialogTitle);
    column->addWidget(title);
    auto* filter = new QLineEdit(card);
    filter->setObjectName(QStringLiteral("countryFilter"));
    filter->setStyleSheet(
        QStringLiteral("color: %1; background: %2; border: 1px solid %3;"
                       "border-radius: 8px; padding: 6px 10px;")
            .arg(fixed::kInk.name(), fixed::kWhite.name(), fixed::kSheetDivider.name()));
    column->addWidget(filter);
    auto* list = new QListWidget(card);
    list->setObjectName(QStringLiteral("countryList"));
    list->setStyleSheet(QStringLiteral("QListWidget { color: %1; background: %2; border: none; }")
                            .arg(fixed::kInk.name(), fixed::kWhite.name()));
    const auto addRegion = [list](const QString& region) {
        // A row reads "+1  United States  (US)". The filter looks at this whole text, so a name, a
        // dial code or a region code finds it, while the bare code is kept in UserRole for the
        // result.
        const QString name = QLocale::territoryToString(QLocale::codeToTerritory(region));
        auto* item = new QListWidgetItem(
            QStringLiteral("%1  %2  (%3)").arg(dialCodeText(region), name, region), list);
        item->setData(Qt::UserRole, region);
    };
    for (const QString& region : favourites)
        addRegion(region);
    QStringList all = models::PhoneNumberUtils::supportedRegions();
    // Sorted by the names shown and not by the codes: "FR" for France comes before "DE" for
    // Germany. The favourites stand above in the order given and are skipped below, so no region
    // is listed twice.
    std::sort(all.begin(), all.end(), [](const QString& a, const QString& b) {
        return QLocale::territoryToString(QLocale::codeToTerritory(a))
                   .localeAwareCompare(QLocale::territoryToString(QLocale::codeToTerritory(b))) < 0;
    });
    for (const QString& region : all) {
        if (!favourites.contains(region))
            addRegion(region);
    }
    column->addWidget(list, 1);
    // Rows are hidden and not removed, so a shorter text brings them back, and an empty one shows
    // the whole list.
    QObject::connect(filter, &QLineEdit::textChanged, list, [list](const QString& text) {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setHidden(!list->item(i)->text().contains(text, Qt::CaseInsensitive));
    });
    QPointer<ModalOverlay> guard(overlay);
    QObject::connect(list, &QListWidget::itemClicked, overlay, [guard](QListWidgetItem* item) {
        if (guard)
            guard->finish(item->data(Qt::UserRole));
    });
    overlay->setCard(card, 420, 20);
    return overlay;
}

SetProfileScreen::SetProfileScreen(ProfileServices services, bool isRegistration,
                                   bool backAfterSave, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_isRegistration(isRegistration),
      m_backAfterSave(backAfterSave) {
    setObjectName(QStringLiteral("setProfileScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setFillRole(this, Token::background);
    // Fills in what the caller left out. A given pickImage replaces the picker entirely, while a
    // given chooseImageFile replaces just the file dialog inside the standard one.
    if (!m_services.countryCode)
        m_services.countryCode = systemCountryCode;
    if (!m_services.pickImage)
        m_services.pickImage = pickerIn(m_services.localization, m_services.chooseImageFile);
    m_edited = m_services.me ? m_services.me->get() : std::nullopt;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Without a user the screen stays an empty page. setBusy(), setCountry(), rebuildImages() and
    // resizeEvent() therefore test their widgets before they use them.
    if (!m_edited)
        return;
    const models::JProfile& profile = m_edited->defaultProfile();

    outer->addWidget(buildAppBar());
    QWidget* page = buildPage(outer);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 8, 20, 32);
    column->setSpacing(8);
    // The order of the builders matters beyond the looks: addPhoneAndLinkedin() connects its field
    // to the one made in buildAiCard(), and connectFocusOrder() needs the text fields of the steps
    // before it.
    column->addWidget(buildPhotos(profile, page));
    column->addWidget(buildAiCard(page));
    addDivider(page, column);
    addTextFields(profile, page, column);
    addAboutMe(profile, page, column);
    addPhoneAndLinkedin(page, column);
    column->addStretch(1);
    connectFocusOrder();
    // Runs after the two LinkedIn fields are connected, so filling the first one fills the second
    // as well.
    fillContacts(profile);
    buildBusyLayer();
}

QWidget* SetProfileScreen::buildAppBar() {
    const l10n::Lt& lt = l10n::textsOf(m_services.localization);
    auto* bar = new CustomAppBar(lt.profile_myProfile(), this);
    // Save button and spinner share this slot, and setBusy() shows one of them at a time. The slot
    // has no parent until the app bar takes it.
    m_saveSlot = new QWidget;
    auto* saveRow = new QHBoxLayout(m_saveSlot);
    saveRow->setContentsMargins(0, 0, 0, 0);
    auto* save = new QPushButton(lt.common_save(), m_saveSlot);
    save->setObjectName(QStringLiteral("saveButton"));
    save->setFlat(true);
    save->setCursor(Qt::PointingHandCursor);
    save->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; font-weight: 600; }")
                            .arg(tokensOf().textBrand.name()));
    // The plain save, with the full checks of the fields; the button in the AI card starts
    // submit(true) instead.
    connect(save, &QPushButton::clicked, this, [this] { m_tasks.start(submit(false)); });
    saveRow->addWidget(save);
    auto* spinner = new LoadingWidget(20, m_saveSlot);
    spinner->hide();
    saveRow->addWidget(spinner);
    m_saveLabel = save;
    m_saveSpinner = spinner;
    bar->setTrailing(m_saveSlot);
    return bar;
}

QWidget* SetProfileScreen::buildPage(QVBoxLayout* outer) {
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll, 1);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("setProfilePage"));
    setFillRole(page, Token::background);
    scroll->setWidget(page);
    // A form of reading width in the middle of a wide window.
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget(page);
    content->setMaximumWidth(kFormWidth);
    centre->addStretch(1);
    // The stretch of 100 against 1 on each side gives the form nearly the whole width until it
    // reaches its maximum of 560. In a page 1000 wide the rest is split into 220 on the left and
    // 220 on the right.
    centre->addWidget(content, 100);
    centre->addStretch(1);
    // The inner widget is returned because page already carries the centring layout, and the
    // constructor puts a layout of its own on what it gets.
    return content;
}

QWidget* SetProfileScreen::buildPhotos(const models::JProfile& profile, QWidget* page) {
    // The cover with the avatar over its lower left edge.
    auto* photos = new QWidget(page);
    auto* photoColumn = new QVBoxLayout(photos);
    photoColumn->setContentsMargins(0, 0, 0, 0);
    photoColumn->setSpacing(0);
    m_coverView = new CoverImageWidget(
        profile.coverImgUrl(), m_services.images, std::nullopt,
        [this] { m_tasks.start(onTapCoverImage()); }, photos);
    m_coverView->setObjectName(QStringLiteral("coverImage"));
    photoColumn->addWidget(m_coverView);
    // Half of the avatar hangs below the cover: 100 / 2 + 8 leaves 58 pixels, so the next part of
    // the form starts 8 pixels under it.
    photoColumn->addSpacing(kAvatarSide / 2 + 8);
    auto* coverBadge = new SvgIcon(QStringLiteral("assets/icons/icon-edit-circle-24.svg"),
                                   QSize(24, 24), m_coverView);
    // Clicks on the badge fall through to the cover, which opens the picture dialog. The avatar's
    // badge below does the same for the avatar.
    coverBadge->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Avatar and badge are in no layout; the Placer below gives them their position.
    m_avatar = new ProfileImageWidget(std::optional<models::JProfile>(profile), kAvatarSide,
                                      m_services.images, photos);
    m_avatar->setObjectName(QStringLiteral("profileAvatar"));
    m_avatar->setBorder(3, fixed::kWhite);
    m_avatar->setOnTap([this] { m_tasks.start(imageEditDialog()); });
    auto* avatarBadge =
        new SvgIcon(QStringLiteral("assets/icons/icon-edit-circle-24.svg"), QSize(24, 24), photos);
    avatarBadge->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The cover's height follows the width; the avatar and badges are placed after each layout.
    class Placer : public QObject {
    public:
        // The cover is the parent, so the Placer is destroyed with the widget it watches.
        Placer(QWidget* cover, QWidget* coverBadge, QWidget* avatar, QWidget* avatarBadge)
            : QObject(cover), m_cover(cover), m_coverBadge(coverBadge), m_avatar(avatar),
              m_avatarBadge(avatarBadge) {
            cover->installEventFilter(this);
        }
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
                event->type() == QEvent::Show) {
                // The cover's geometry is in the coordinates of photos, which is also the parent
                // of the avatar and its badge. The cover's badge is a child of the cover itself,
                // so the cover's width is enough to place it.
                const QRect cover = m_cover->geometry();
                m_coverBadge->move(cover.width() - 24 - 12, 12);
                // Puts the avatar's middle on the cover's lower edge. With a cover 520 wide and
                // 250 high at the top left, bottom() is 249: the avatar goes to x 16 and y 199,
                // and the cover's badge to x 484, 12 pixels from the right edge.
                m_avatar->move(cover.left() + 16, cover.bottom() - kAvatarSide / 2);
                m_avatar->raise();
                m_avatarBadge->move(m_avatar->geometry().right() - 24,
                                    m_avatar->geometry().bottom() - 24);
                // Raised after the avatar, or the avatar would cover it.
                m_avatarBadge->raise();
            }
            // The cover still has to handle these events itself, so they are passed on.
            return false;
        }

    private:
        QWidget* m_cover;
        QWidget* m_coverBadge;
        QWidget* m_avatar;
        QWidget* m_avatarBadge;
    };
    // No pointer is kept: the cover owns the object, and its event filter does the work.
    new Placer(m_coverView, coverBadge, m_avatar, avatarBadge);
    return photos;
}

// A max of 0 leaves the length at Qt's own limit. The field has no parent yet and gets one when it
// is added to a layout. The event filter set here is what recolours the border on focus.
QLineEdit* SetProfileScreen::makeLine(const QString& name, int max, const QString& hint) {
    auto* field = new QLineEdit;
    field->setObjectName(name);
    if (max > 0)
        field->setMaxLength(max);
    field->setPlaceholderText(hint);
    field->setStyleSheet(fieldStyle(false));
    field->installEventFilter(this);
    return field;
}

QWidget* SetProfileScreen::buildAiCard(QWidget* page) {
    const l10n::Lt& lt = l10n::textsOf(m_services.localization);
    auto* aiCard = new RoundedBox(Token::surfaceMuted, 12, page);
    auto* aiColumn = new QVBoxLayout(aiCard);
    aiColumn->setContentsMargins(16, 16, 16, 16);
    aiColumn->setSpacing(8);
    auto* aiHeading = new QLabel(lt.selectBlockType_updateWithAI(), aiCard);
    setTextRole(aiHeading, Typo::title2, Token::textPrimary);
    aiColumn->addWidget(aiHeading);
    auto* aiText = new QLabel(lt.setProfile_linkedinAutoFillDescription(), aiCard);
    aiText->setWordWrap(true);
    setTextRole(aiText, Typo::body2, Token::textTertiary);
    aiColumn->addWidget(aiText);
    aiColumn->addWidget(subtitle(QStringLiteral("LinkedIn URL"), true, aiCard));
    // The first of the two LinkedIn fields. The star above it holds for the AI update, which
    // refuses to start without an address; a plain save accepts an empty one.
    m_linkedin = makeLine(QStringLiteral("linkedinField"), 0,
                          kLinkedinPrefix + QStringLiteral("your-profile"));
    aiColumn->addWidget(m_linkedin);
    m_aiButton = new DefaultButton(lt.setProfile_updateWithAI(), tokensOf().buttonFill, aiCard);
    m_aiButton->setObjectName(QStringLiteral("aiButton"));
    m_aiButton->setTextColor(tokensOf().textInverse);
    m_aiButton->setOnTap([this] { m_tasks.start(submit(true)); });
    aiColumn->addWidget(m_aiButton);
    return aiCard;
}

void SetProfileScreen::addDivider(QWidget* page, QVBoxLayout* column) {
    auto* divider =
        new QLabel(l10n::textsOf(m_services.localization).setProfile_orManualInput(), page);
    divider->setAlignment(Qt::AlignCenter);
    setTextRole(divider, Typo::caption1, Token::textTertiary);
    column->addSpacing(8);
    column->addWidget(divider);
    column->addSpacing(8);
}

void SetProfileScreen::addTextFields(const models::JProfile& profile, QWidget* page,
                                     QVBoxLayout* column) {
    const l10n::Lt& lt = l10n::textsOf(m_services.localization);
    // Adds label, field and, for a max above 0, a counter. The captures by reference are fine
    // because addField is used inside this method and not kept.
    const auto addField = [&](const QString& label, bool required, QWidget* field, int max) {
        column->addWidget(subtitle(label, required, page));
        column->addWidget(field);
        if (max > 0) {
            QLabel* count = counter(max, page);
            column->addWidget(count);
            if (auto* line = qobject_cast<QLineEdit*>(field)) {
                // Captured by value, unlike addField, because this one stays connected after the
                // method has returned.
                const auto refresh = [count, line, max] {
                    count->setText(QStringLiteral("%1 / %2").arg(line->text().size()).arg(max));
                };
                connect(line, &QLineEdit::textChanged, count, refresh);
                // The text was set before the connection existed, so the counter needs this first
                // call; a stored name of 4 letters would otherwise show as 0.
                refresh();
            }
        }
        column->addSpacing(4);
    };
    m_id = makeLine(QStringLiteral("idField"), kIdMax, QString());
    // makeLine() has set the maximum length already, so a longer stored text is cut to it here, as
    // in the fields below.
    m_id->setText(profile.handle());
    m_id->setTextMargins(0, 0, 0, 0);
    // The "@" is a label on top of the field and not part of its text, so handles are read and
    // compared without it. eventFilter() places it when the field gets its size.
    m_at = new QLabel(QStringLiteral("@"), m_id);
    m_at->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_at->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    setTextRole(m_at, Typo::body1, Token::textTertiary);
    // Not the field's own style sheet: the "@" has no box of its own.
    m_at->setStyleSheet(QStringLiteral("border: none; background: transparent; padding: 0px;"));
    // The later padding-left overrides the 12 pixels of fieldStyle() and makes room for the "@". A
    // new style sheet replaces the old one, so eventFilter() has to add this part again at every
    // focus change.
    m_id->setStyleSheet(fieldStyle(false) + QStringLiteral("padding-left: 26px;"));
    addField(lt.settings_Id(), true, m_id, kIdMax);
    m_givenName = makeLine(QStringLiteral("givenNameField"), kNameMax, QString());
    m_givenName->setText(profile.givenName());
    addField(lt.common_givenName(), true, m_givenName, kNameMax);
    m_familyName = makeLine(QStringLiteral("familyNameField"), kNameMax, QString());
    m_familyName->setText(profile.familyName());
    addField(lt.common_familyName(), false, m_familyName, kNameMax);
    m_company = makeLine(QStringLiteral("companyField"), kTextMax,
                         lt.inputsForAIProfile_companyOrSchoolPlaceholder());
    m_company->setText(profile.companyName());
    addField(lt.common_company(), false, m_company, kTextMax);
    m_jobTitle = makeLine(QStringLiteral("jobTitleField"), kTextMax, lt.settings_departmentEx());
    m_jobTitle->setText(profile.companyPosition());
    addField(lt.common_jobTitle(), false, m_jobTitle, kTextMax);
}

void SetProfileScreen::addAboutMe(const models::JProfile& profile, QWidget* page,
                                  QVBoxLayout* column) {
    const l10n::Lt& lt = l10n::textsOf(m_services.localization);
    m_aboutMe = new QPlainTextEdit;
    m_aboutMe->setObjectName(QStringLiteral("aboutMeField"));
    m_aboutMe->setPlaceholderText(lt.settings_aboutMeEx());
    // A plain text edit has no maximum length of its own, so the stored text is cut here and typed
    // text in limitAbout.
    m_aboutMe->setPlainText(profile.description().left(kTextMax));
    m_aboutMe->setStyleSheet(fieldStyle(false));
    // Three lines and 28 pixels for the padding and border: a line spacing of 16 gives 3 * 16 + 28
    // = 76.
    m_aboutMe->setFixedHeight(3 * QFontMetrics(m_aboutMe->font()).lineSpacing() + 28);
    m_aboutMe->installEventFilter(this);
    column->addWidget(subtitle(lt.settings_aboutMe(), false, page));
    column->addWidget(m_aboutMe);
    QLabel* aboutCount = counter(kTextMax, page);
    column->addWidget(aboutCount);
    const auto limitAbout = [this, aboutCount] {
        const QString text = m_aboutMe->toPlainText();
        if (text.size() > kTextMax) {
            // Refuses input beyond the maximum, keeping the caret where the user typed.
            QTextCursor cursor = m_aboutMe->textCursor();
            // If the maximum were 100 and a paste made the text 103 long, a caret at 40 would stay
            // there and one at 103 would move to 100, the last place that still exists.
            const int position = std::min<int>(cursor.position(), kTextMax);
            // This sends textChanged again and calls limitAbout a second time from within. The
            // text then has just the maximum length, so the inner call updates the counter and
            // goes no deeper.
            m_aboutMe->setPlainText(text.left(kTextMax));
            cursor = m_aboutMe->textCursor();
            cursor.setPosition(position);
            m_aboutMe->setTextCursor(cursor);
        }
        // The text is read again, as it may have been cut a moment ago.
        aboutCount->setText(
            QStringLiteral("%1 / %2").arg(m_aboutMe->toPlainText().size()).arg(kTextMax));
    };
    connect(m_aboutMe, &QPlainTextEdit::textChanged, this, limitAbout);
    // Fills the counter for the stored text, which was set before the connection was made.
    limitAbout();
    column->addSpacing(4);
}

void SetProfileScreen::addPhoneAndLinkedin(QWidget* page, QVBoxLayout* column) {
    const l10n::Lt& lt = l10n::textsOf(m_services.localization);
    column->addWidget(subtitle(lt.common_phone(), false, page));
    auto* phoneRow = new QHBoxLayout;
    phoneRow->setSpacing(8);
    m_dialCode = new QPushButton(page);
    m_dialCode->setObjectName(QStringLiteral("dialCodeButton"));
    m_dialCode->setCursor(Qt::PointingHandCursor);
    m_dialCode->setStyleSheet(fieldStyle(false));
    connect(m_dialCode, &QPushButton::clicked, this, [this] { openCountryPicker(); });
    phoneRow->addWidget(m_dialCode);
    m_phone = makeLine(QStringLiteral("phoneField"), 0, QStringLiteral("234 567 8900"));
    m_phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    // Enter in the phone field saves the form, like the button in the app bar.
    connect(m_phone, &QLineEdit::returnPressed, this, [this] { m_tasks.start(submit(false)); });
    phoneRow->addWidget(m_phone, 1);
    column->addLayout(phoneRow);
    column->addSpacing(4);

    column->addWidget(subtitle(QStringLiteral("LinkedIn URL"), false, page));
    m_linkedin2 = makeLine(QStringLiteral("linkedinField2"), 0,
                           kLinkedinPrefix + QStringLiteral("your-profile"));
    column->addWidget(m_linkedin2);
    // The two LinkedIn fields show and edit one text.
    connect(m_linkedin, &QLineEdit::textChanged, m_linkedin2, [this](const QString& text) {
        if (m_linkedin2->text() != text)
            m_linkedin2->setText(text);
    });
    connect(m_linkedin2, &QLineEdit::textChanged, m_linkedin, [this](const QString& text) {
        if (m_linkedin->text() != text)
            m_linkedin->setText(text);
    });
}

void SetProfileScreen::connectFocusOrder() {
    // Focus order as the submit actions of the fields.
    connect(m_givenName, &QLineEdit::returnPressed, m_familyName,
            [this] { m_familyName->setFocus(); });
    connect(m_familyName, &QLineEdit::returnPressed, m_company, [this] { m_company->setFocus(); });
    connect(m_company, &QLineEdit::returnPressed, m_jobTitle, [this] { m_jobTitle->setFocus(); });
    // The chain ends here, because Enter in the description starts a new line.
    connect(m_jobTitle, &QLineEdit::returnPressed, m_aboutMe, [this] { m_aboutMe->setFocus(); });
}

void SetProfileScreen::fillContacts(const models::JProfile& profile) {
    // Without a stored id the field stays empty and shows its hint.
    if (!profile.linkedinId().isEmpty())
        m_linkedin->setText(kLinkedinPrefix + profile.linkedinId());
    if (!profile.publicPhoneNumber().isEmpty()) {
        const std::optional<models::ParsedPhoneNumber> parsed =
            models::PhoneNumberUtils::parse(profile.publicPhoneNumber());
        // "ZZ" stands for an unknown region. With a known one the number is shown in its local
        // form, since the button beside it carries the dial code.
        if (parsed && parsed->regionCode != QLatin1String("ZZ")) {
            m_country = parsed->regionCode;
            m_phone->setText(
                models::PhoneNumberUtils::toLocalHumanReadable(profile.publicPhoneNumber()));
        } else {
            // A number that cannot be placed in a region is shown as it was stored, so a save does
            // not lose it.
            m_phone->setText(profile.publicPhoneNumber());
        }
    }
    // The system's country is a fallback for a missing number or one without a known region.
    if (m_country.isEmpty())
        m_country = m_services.countryCode();
    // Also writes the dial code button, which has had no text until now.
    setCountry(m_country);
}

void SetProfileScreen::buildBusyLayer() {
    // Lies over the whole screen and outside the layout, so resizeEvent() and setBusy() set its
    // size. While it shows, clicks land on it and do not reach the form.
    m_busyLayer = new QWidget(this);
    m_busyLayer->setAttribute(Qt::WA_StyledBackground);
    m_busyLayer->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 128);"));
    auto* busyColumn = new QVBoxLayout(m_busyLayer);
    busyColumn->addStretch(1);
    busyColumn->addWidget(new LoadingWidget(48, m_busyLayer), 0, Qt::AlignHCenter);
    m_busyText = new QLabel(m_busyLayer);
    m_busyText->setAlignment(Qt::AlignCenter);
    setTextRole(m_busyText, Typo::body2, Token::textPrimary);
    busyColumn->addWidget(m_busyText);
    busyColumn->addStretch(1);
    m_busyLayer->hide();
}

bool SetProfileScreen::eventFilter(QObject* watched, QEvent* event) {
    // The "@" is in no layout, so it is given the field's full height here and stays centred in
    // it.
    if (watched == m_id && m_at && event->type() == QEvent::Resize)
        m_at->setGeometry(13, 0, 16, m_id->height());
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        const bool focused = event->type() == QEvent::FocusIn;
        // The fields made by makeLine() and the description share this filter. Their style sheets
        // are written anew at each change of focus.
        if (auto* widget = qobject_cast<QWidget*>(watched)) {
            QString style = fieldStyle(focused);
            if (widget == m_id)
                style += QStringLiteral("padding-left: 26px;");
            // Both LinkedIn fields take the focus colour while either has the focus.
            if (widget == m_linkedin || widget == m_linkedin2) {
                m_linkedin->setStyleSheet(style);
                m_linkedin2->setStyleSheet(style);
            } else {
                widget->setStyleSheet(style);
            }
        }
    }
    // The event goes on to the field; the filter just adds the colours.
    return QWidget::eventFilter(watched, event);
}

void SetProfileScreen::resizeEvent(QResizeEvent* event) {
    // Resize events can come before the layer is made, and without a user it is not made at all.
    if (m_busyLayer)
        m_busyLayer->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void SetProfileScreen::mousePressEvent(QMouseEvent* event) {
    // A click beside the fields takes the focus from the one being edited, and the FocusOut that
    // follows brings its border back to the normal colour.
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    QWidget::mousePressEvent(event);
}

void SetProfileScreen::setCountry(const QString& region) {
    m_country = region;
    // Shows region and dial code, for example "US +1".
    if (m_dialCode)
        m_dialCode->setText(QStringLiteral("%1 %2").arg(region, dialCodeText(region)));
}

void SetProfileScreen::openCountryPicker() {
    QStringList favourites;
    // The current country comes first, then the two fixed ones, without repeats: with "KR" chosen
    // the favourites are "KR" and "US".
    for (const QString& region : {m_country, QStringLiteral("US"), QStringLiteral("KR")}) {
        if (!region.isEmpty() && !favourites.contains(region))
            favourites.append(region);
    }
    QPointer<ModalOverlay> overlay =
        buildCountryPicker(this, l10n::textsOf(m_services.localization), favourites);
    // The lambda captures nothing and takes its values as arguments. Arguments are copied into the
    // coroutine's frame, while captures would die with the temporary lambda as soon as the
    // coroutine waits.
    m_tasks.start([](QPointer<ModalOverlay> overlay, SetProfileScreen* self) -> QCoro::Task<void> {
        const QVariant chosen = co_await core::guarded(self, ModalOverlay::showAndWait(overlay));
        // An invalid result means that the picker was closed without a choice, and the country
        // stays.
        if (chosen.isValid())
            self->setCountry(chosen.toString());
    }(overlay, this));
}

// No value means that the save leaves the picture as it is, empty bytes that it removes the
// picture, and other bytes that it uploads them. setPickedCover() follows the same rule, and
// uploadPictures() depends on it.
void SetProfileScreen::setPickedPhoto(std::optional<QByteArray> bytes) {
    m_photo = std::move(bytes);
    rebuildImages();
}

void SetProfileScreen::setPickedCover(std::optional<QByteArray> bytes) {
    m_cover = std::move(bytes);
    rebuildImages();
}

void SetProfileScreen::rebuildImages() {
    if (m_avatar)
        m_avatar->setImageBytes(m_photo);
    if (m_coverView)
        m_coverView->setImageBytes(m_cover);
}

// Asks what to do with a picture: true to edit it, false to delete it, and no value when the
// dialog is dismissed.
QCoro::Task<std::optional<bool>> SetProfileScreen::photoDialog() {
    const l10n::Lt& lt = l10n::textsOf(m_services.localization);
    AlertDialog dialog;
    dialog.verticalButtons = true;
    dialog.dismissable = true;
    dialog.buttonText2 = lt.settings_deletePhoto();
    dialog.onPressed1 = [](ModalOverlay& overlay) { overlay.finish(true); };
    dialog.onPressed2 = [](ModalOverlay& overlay) { overlay.finish(false); };
    const QVariant answer = co_await customAlertDialog(lt.settings_editPhoto(), this, QString(),
                                                       lt.profile_editProfile(), std::move(dialog));
    if (!answer.isValid())
        co_return std::nullopt;
    co_return answer.toBool();
}

// Common path of avatar and cover: the dialog, then the sheet for the source, then the pick.
// Leaving at the dialog or the sheet keeps an earlier pick, in contrast to a cancel in the last
// step.
QCoro::Task<void> SetProfileScreen::pickFor(bool cover) {
    const std::optional<bool> edit = co_await core::guarded(this, photoDialog());
    if (!edit)
        co_return;
    if (!*edit) {
        // "Delete Photo": the save removes the picture.
        if (cover)
            setPickedCover(QByteArray());
        else
            setPickedPhoto(QByteArray());
        co_return;
    }
    const EProfileImageSettingOption source = co_await core::guarded(
        this, openProfileImageSettingSheet(l10n::textsOf(m_services.localization)));
    if (source == EProfileImageSettingOption::none)
        co_return;
    std::optional<QByteArray> picked = co_await core::guarded(
        this, m_services.pickImage(source, cover ? kCoverAspect : 1.0, this));
    // A cancelled pick also drops an earlier pick or deletion of this visit.
    if (cover)
        setPickedCover(std::move(picked));
    else
        setPickedPhoto(std::move(picked));
}

QCoro::Task<void> SetProfileScreen::imageEditDialog() {
    co_await pickFor(false);
}

QCoro::Task<void> SetProfileScreen::onTapCoverImage() {
    co_await pickFor(true);
}

// An empty loadingText keeps the text set before, so a call that just ends the busy state need not
// repeat it.
void SetProfileScreen::setBusy(bool busy, const QString& loadingText) {
    // Set before the test for the layer, because submit() relies on this flag even when there is
    // no form.
    m_busy = busy;
    if (!loadingText.isEmpty())
        m_loadingText = loadingText;
    if (!m_busyLayer)
        return;
    m_saveLabel->setVisible(!busy);
    m_saveSpinner->setVisible(busy);
    m_aiButton->setEnabled(!busy);
    m_busyText->setText(m_loadingText);
    m_busyText->setVisible(!m_loadingText.isEmpty());
    // Sized again on showing and raised below, so the layer covers the form as it is now.
    m_busyLayer->setGeometry(rect());
    m_busyLayer->setVisible(busy);
    if (busy)
        m_busyLayer->raise();
}

// The common end of a refused or failed save. The fields and picked pictures stay as they are, so
// the user can correct something and save again.
void SetProfileScreen::fail(const QString& toast) {
    if (!toast.isEmpty())
        customToast(this, toast);
    setBusy(false);
}

QCoro::Task<void> SetProfileScreen::submit(bool genAiProfile) {
    // Save button, AI button and Enter in the phone field all lead here; while one run is under
    // way, another does nothing.
    if (m_busy)
        co_return;
    // Set before the first wait, or a second click could slip past the guard above.
    setBusy(true);
    if (!m_edited) {
        setBusy(false);
        co_return;
    }
    std::optional<models::JProfile> profile =
        co_await core::guarded(this, checkedProfile(genAiProfile));
    // The reason was already shown and the busy state ended inside checkedProfile(), so there is
    // nothing left to do. The same holds for uploadPictures() below.
    if (!profile)
        co_return;
    // New pictures go up under new names; the old ones stay until the profile is saved.
    PendingPictures pictures;
    // Profile and pictures are changed through references. Both live in this coroutine's frame,
    // which outlasts the call because it waits for it.
    if (!co_await core::guarded(this, uploadPictures(*profile, pictures)))
        co_return;

    const core::Result<models::JProfile> savedProfile = co_await core::guarded(
        this, m_services.profiles->upsertDefaultProfile(profileInput(*profile, genAiProfile)));
    if (!savedProfile) {
        // Nothing points at the new pictures: take them back, keep the old ones.
        m_services.profiles->removeFilesLater(pictures.newFiles);
        fail(l10n::textsOf(m_services.localization).setProfile_saveFailed());
        co_return;
    }
    // Must stay the last step: the routing at the end of finishSave() may close this screen, so no
    // member may be touched afterwards.
    finishSave(*savedProfile, pictures);
}

// Returns the profile to go on with, or no value after it has shown the reason. A changed handle
// is checked and also stored here, so this does more than look at the fields.
QCoro::Task<std::optional<models::JProfile>> SetProfileScreen::checkedProfile(bool genAiProfile) {
    const l10n::Lt& lt = l10n::textsOf(m_services.localization);
    models::JProfile profile = m_edited->defaultProfile();
    // The AI update asks for a LinkedIn address with a readable id and nothing else. It skips the
    // rules for name and handle, and a handle typed into the form is not stored on this path.
    if (genAiProfile) {
        const QString url = m_linkedin->text().trimmed();
        if (url.isEmpty()) {
            m_linkedin->setFocus();
            fail(QStringLiteral("LinkedIn URL을 입력해주세요"));
            co_return std::nullopt;
        }
        if (extractLinkedinId(url).isEmpty()) {
            m_linkedin->setFocus();
            fail(QStringLiteral("올바른 LinkedIn URL을 입력해주세요"));
            co_return std::nullopt;
        }
        co_return profile;
    }
    if (m_givenName->text().trimmed().isEmpty()) {
        fail(lt.common_enterName());
        co_return std::nullopt;
    }
    // Handles are compared, checked and stored in lower case: "Mina.K" becomes "mina.k". Blanks
    // are not trimmed and count towards the length.
    const QString handle = m_id->text().toLower();
    if (handle.size() < kIdMin) {
        fail(lt.setProfile_minHandleLenWarning());
        co_return std::nullopt;
    }
    if (handle.size() > kIdMax) {
        fail(lt.setProfile_maxHandleLenWarning());
        co_return std::nullopt;
    }
    // An unchanged handle needs neither the rule below nor the two calls to the service.
    if (handle == profile.handle())
        co_return profile;
    // The same rule as the ID change screen; the backend refuses such IDs too.
    if (!state::ProfileService::isValidHandle(handle)) {
        fail(lt.setting_checkId());
        co_return std::nullopt;
    }
    const core::Result<bool> free =
        co_await core::guarded(this, m_services.profiles->checkHandle(handle));
    // Two cases share this exit: an answer of "not free" says that the ID is taken, and no answer
    // asks the user to try again. The test of free comes first, because a failed result has no
    // value to read.
    if (!free || !*free) {
        fail(free ? lt.common_idRegistered() : lt.common_retry());
        co_return std::nullopt;
    }
    // The handle has a call of its own, since profileInput() does not carry it. It is stored
    // before the pictures and the other fields.
    const core::Result<models::JUser> updated =
        co_await core::guarded(this, m_services.profiles->updateHandle(handle));
    if (!updated) {
        fail(lt.common_retry());
        co_return std::nullopt;
    }
    // Carries the new handle on in the copy that the next steps work with; m_edited stays as it is
    // until finishSave().
    co_return profile.copyWith([&](models::JProfile::Fields& f) { f.handle = handle; });
}

// Puts the outcome of both pictures into profile and notes in pictures which files are new and
// which ones to keep. False means that the failure was already shown.
QCoro::Task<bool> SetProfileScreen::uploadPictures(models::JProfile& profile,
                                                   PendingPictures& pictures) {
    const l10n::Lt& lt = l10n::textsOf(m_services.localization);
    if (m_photo) {
        // Empty bytes stand for a deletion: both addresses of the photo are cleared and no file is
        // to be kept.
        if (m_photo->isEmpty()) {
            profile = profile.copyWith([](models::JProfile::Fields& f) {
                f.profileImgUrl.clear();
                f.thumbnailImgUrl.clear();
            });
            pictures.keepPhotos = QStringList();
        } else {
            // The screen is busy already; this call just changes the text shown.
            setBusy(true, lt.common_uploadingImage());
            const state::UploadedImages uploaded =
                co_await core::guarded(this, m_services.profiles->uploadProfileImages(*m_photo));
            // Nothing has to be taken back here, because the photo goes first and no new file
            // exists yet.
            if (!uploaded.ok()) {
                fail(lt.settings_failToUploadImage());
                co_return false;
            }
            profile = profile.copyWith([&](models::JProfile::Fields& f) {
                // The first address is the full picture and the second its thumbnail; a cover has
                // just the first.
                f.profileImgUrl = uploaded.urls[0];
                f.thumbnailImgUrl = uploaded.urls[1];
            });
            // Two lists for two outcomes: newFiles is removed if the save fails later, and
            // keepPhotos names what stays if it succeeds.
            pictures.newFiles += uploaded.paths;
            pictures.keepPhotos = uploaded.paths;
        }
    }
    // An untouched cover leaves the profile's address and keepCovers as they are.
    if (!m_cover)
        co_return true;
    if (m_cover->isEmpty()) {
        profile = profile.copyWith([](models::JProfile::Fields& f) { f.coverImgUrl.clear(); });
        pictures.keepCovers = QStringList();
        co_return true;
    }
    setBusy(true, lt.common_uploadingImage());
    const state::UploadedImages uploaded =
        co_await core::guarded(this, m_services.profiles->uploadCoverImage(*m_cover));
    if (!uploaded.ok()) {
        // The photo may have gone up a moment ago in this same save. No stored profile points at
        // it, so it is taken back together with the failed cover.
        m_services.profiles->removeFilesLater(pictures.newFiles);
        fail(lt.settings_failToUploadImage());
        co_return false;
    }
    profile =
        profile.copyWith([&](models::JProfile::Fields& f) { f.coverImgUrl = uploaded.urls[0]; });
    pictures.newFiles += uploaded.paths;
    pictures.keepCovers = uploaded.paths;
    co_return true;
}

// Gives the number in international form where it can, and otherwise the text as typed, so that an
// odd number is kept. An empty field gives an empty string.
QString SetProfileScreen::publicPhoneNumber() const {
    const QString phone = m_phone->text().trimmed();
    if (phone.isEmpty())
        return {};
    // Stays empty for a country that is not supported; the conversion is still tried, without a
    // region to go by.
    QString region;
    if (models::PhoneNumberUtils::supportedRegions().contains(m_country))
        region = m_country;
    else
        core::logger.error(QStringLiteral("Failed to find IsoCode for ") + m_country);
    const QString international = models::PhoneNumberUtils::toInternational(phone, region);
    return international.isEmpty() ? phone : international;
}

// Collects what the save sends: the texts from the fields, trimmed, and the rest from profile. For
// the AI update the fields go along as they stand, although checkedProfile() did not check them.
state::ProfileInput SetProfileScreen::profileInput(const models::JProfile& profile,
                                                   bool genAiProfile) const {
    state::ProfileInput input;
    input.givenName = m_givenName->text().trimmed();
    input.familyName = m_familyName->text().trimmed();
    input.companyName = m_company->text().trimmed();
    input.companyPosition = m_jobTitle->text().trimmed();
    input.description = m_aboutMe->toPlainText().trimmed();
    // The id is sent and not the address. The first field is enough to read, as both hold the same
    // text.
    input.linkedinId = extractLinkedinId(m_linkedin->text().trimmed());
    // The form has no field for this, so the stored value is sent back unchanged.
    input.gender = profile.gender();
    // These addresses come from the profile that uploadPictures() has already changed, so they
    // name the new pictures or are empty after a deletion.
    input.profileImgUrl = profile.profileImgUrl();
    input.thumbnailImgUrl = profile.thumbnailImgUrl();
    input.coverImgUrl = profile.coverImgUrl();
    input.publicPhoneNumber = publicPhoneNumber();
    input.genAiProfile = genAiProfile;
    return input;
}

void SetProfileScreen::finishSave(const models::JProfile& savedProfile,
                                  const PendingPictures& pictures) {
    // The callbacks and signals below can lead to the deletion of this screen, so self is tested
    // between them before a member is used again.
    QPointer<SetProfileScreen> self(this);
    // Published only now, from the navigation service's latest user (a changed handle is in it).
    const models::JUser base = m_services.me->get().value_or(*m_edited);
    // The screen's own copy moves on as well, so a later save compares the handle with the stored
    // one.
    m_edited = base.withDefaultProfile(savedProfile);
    m_services.me->set(m_edited);
    // The old pictures go only now; the work outlives this screen, which the routing may close.
    m_services.profiles->deletePreviousImagesLater(pictures.keepPhotos, pictures.keepCovers);
    // The pictures are stored now; without this reset the next save on the same screen would
    // upload or delete them again.
    m_photo.reset();
    m_cover.reset();
    // Done before the routing, as the screen may be gone after it.
    setBusy(false);
    if (m_isRegistration && m_services.registrationDone)
        m_services.registrationDone();
    if (!self)
        return;
    emit saved();
    if (!self)
        return;
    // One way out is taken: a request to close this page alone, or a return to the first page if
    // the services offer one.
    if (m_backAfterSave)
        emit closeRequested();
    else if (m_services.popToFirst)
        m_services.popToFirst();
}

} // namespace mavunt::ui

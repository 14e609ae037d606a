#pragma once

#include "core/task_scope.h"
#include "state/community_service.h"
#include "ui/profile/profile_context.h"

#include "inquiry.pb.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

class ModalOverlay;

// The inquiry type picker: the current type's label, and a dialog of the five types.
class CustomDropBox : public QWidget {
    Q_OBJECT
public:
    CustomDropBox(EInquiryType value, std::function<void(EInquiryType)> onChanged,
                  const l10n::Lt& lt, QWidget* parent = nullptr);

    // The types offered, in the picker's order.
    static QList<EInquiryType> types();
    QString titleByType(EInquiryType type) const;
    QString typeTitle() const { return titleByType(m_value); }
    EInquiryType value() const { return m_value; }
    void setValue(EInquiryType value);
    ModalOverlay* showCategory();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Space or Return opens the types; the arrow keys step through them.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    const l10n::Lt& m_lt;
    EInquiryType m_value;
    std::function<void(EInquiryType)> m_onChanged;
    QLabel* m_label = nullptr;
};

// The support form: type, subject, body, reply address, up to five pictures and the consent.
// "Submit" checks the fields in a fixed order, uploads the pictures, sends the inquiry and, once
// confirmed, returns to the first page of its stack.
class InquiryScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSubjectMax = 20;
    static constexpr int kMaxImages = 5;
    static constexpr qint64 kMaxImageBytes = state::CommunityService::kMaxImageBytes;
    static constexpr const char* kErrorIcon = "assets/icons/icon-error-20.svg";

    explicit InquiryScreen(CommunityContext context, QWidget* parent = nullptr);

    QCoro::Task<void> onSubmit();
    // Picks one picture through the context's picker and adds it when the limits allow.
    QCoro::Task<void> getImage();
    // Adds the picture of a file as the picker would; false when refused (with its toast).
    QCoro::Task<bool> addImageFile(QString path);
    void removeImage(int index);
    // The pictures' total size in MiB.
    double attachmentVolume() const;
    bool isEmailValid() const;

    void setSelectedType(EInquiryType type);
    EInquiryType selectedType() const { return m_selectedType; }
    void setAgreed(bool agreed);
    bool isAgreed() const { return m_agreed; }
    void setTermsExpanded(bool expanded);
    bool isTermsExpanded() const { return m_termsExpanded; }
    bool isSubmitting() const { return m_submitting; }
    const QList<QByteArray>& imageBytes() const { return m_imageBytes; }
    const QStringList& images() const { return m_images; }

    QPlainTextEdit* subjectField() const { return m_subject; }
    QPlainTextEdit* bodyField() const { return m_body; }
    QPlainTextEdit* emailField() const { return m_email; }
    QWidget* submitButton() const { return m_submit; }
    QWidget* emailError() const { return m_emailError; }
    QLabel* volumeLabel() const { return m_volume; }
    QWidget* termsPicture() const { return m_terms; }

private:
    void buildSubmit(QWidget* appBar, const l10n::Lt& lt);
    void buildEmailError(QWidget* form, const l10n::Lt& lt);
    QPlainTextEdit* inputContainer(QVBoxLayout* column, const QString& hint, bool isLimit,
                                   int line);
    QWidget* buildImagesBlock();
    QWidget* buildAgreement();
    void refreshImages();
    void refreshAgreement();
    void refreshForm();
    void failCheck(const QString& text);
    std::optional<QString> firstFailedCheck() const;

    CommunityContext m_context;
    core::TaskScope m_tasks;
    QStringList m_images;
    QList<QByteArray> m_imageBytes;
    EInquiryType m_selectedType = EIT_UNSPECIFIED;
    bool m_termsExpanded = false;
    bool m_agreed = false;
    bool m_submitting = false;

    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_formColumn = nullptr;
    CustomDropBox* m_dropBox = nullptr;
    QPlainTextEdit* m_subject = nullptr;
    QLabel* m_subjectCounter = nullptr;
    QPlainTextEdit* m_body = nullptr;
    QPlainTextEdit* m_email = nullptr;
    QWidget* m_emailError = nullptr;
    QWidget* m_submit = nullptr;
    QLabel* m_submitLabel = nullptr;
    QWidget* m_submitSpinner = nullptr;
    QWidget* m_thumbnails = nullptr;
    QLabel* m_volume = nullptr;
    QWidget* m_agreement = nullptr;
    QWidget* m_check = nullptr;
    QLabel* m_termsLink = nullptr;
    QWidget* m_terms = nullptr;
};

} // namespace mavunt::ui

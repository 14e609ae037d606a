#pragma once

#include <QPointer>
#include <QWidget>

class QLineEdit;

namespace mavunt::ui {

class TapIcon;

// A bordered one-line search field over the caller's line edit. Its end shows the search icon
// while the field is empty and a clear icon otherwise; the icon is chosen when the bar is built
// and after a clear, so a caller that wants it to follow typing calls refresh() on changes.
class UserSearchBar : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kClearIcon = "assets/icons/icon-close-circle-20.svg";
    static constexpr const char* kSearchIcon = "assets/icons/icon-search-24.svg";

    // The bar shows `controller` (the caller's, which stays the caller's to read).
    UserSearchBar(QLineEdit* controller, const QString& hintText, bool disabled = false,
                  QWidget* parent = nullptr);

    void refresh();
    bool showsClearIcon() const { return m_showsClear; }
    QWidget* endIcon() const { return m_icon; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPointer<QLineEdit> m_controller;
    QWidget* m_icon = nullptr;
    bool m_showsClear = false;
};

} // namespace mavunt::ui
